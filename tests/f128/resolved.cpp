// The same check in a C++ program, which takes the routines from the shared libgcc.
#include "resolved.c"
