Stand-in for UNLOADOP.COM, a program of the Korvani mail system from the UTIL disk.
The mail programs are not part of the set-up tools; this sample
distribution carries this short text in their place, so that an
installation copies a file of this name into the executables directory.
