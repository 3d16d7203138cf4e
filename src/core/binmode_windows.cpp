// Every descriptor this program opens is in binary mode: the C runtime's default translation mode,
// which its start-up code copies from this variable before main. Without it, open(2) without
// _O_BINARY writes "\r\n" for each "\n" and reads "\r\n" back as "\n", so request.txt, the command
// log and the files the installer writes would differ from their POSIX bytes.
//
// mingw-w64 defines _fmode as zero (text) in an archive member of its own; this definition wins
// because the start-up object needs the symbol and this library is searched first. (binmode.o of
// mingw-w64 10 defines nothing, so linking it does not do this.)
#include <fcntl.h>
#include <stdlib.h>

#undef _fmode
extern "C" {
int _fmode = _O_BINARY;
}
