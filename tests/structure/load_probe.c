/* Preloaded into a program, ends it as soon as the loader has mapped and relocated it: its exit status
   0 says that the program loads. */
#include <unistd.h>

__attribute__((constructor)) static void Loaded(void) { _exit(0); }
