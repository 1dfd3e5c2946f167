// Free helpers used across the daemon: sending a whole buffer to a socket with a
// time-out, decoding URL-form text, escaping texts for single-quoted script strings,
// and 64-bit file offsets. They keep no state, apart from the mywrite wait that tests
// may shorten.
#pragma once

#include <stdio.h>
#include <sys/types.h>

#include <string>

// Writes all length bytes to fd. Before each write it waits until fd is writable, at
// most MywriteWaitMs() (15 s by default), so a peer that stops reading ends the call
// after that long without progress. Sockets are written without blocking and with
// MSG_NOSIGNAL (a reset peer gives -1 instead of SIGPIPE); other descriptors with write.
// Returns length; 0 for a length of 0 or less; -1 on a time-out, a failed wait or a
// failed write. A write that takes 0 bytes is logged ("mywrite: suspicius socket write
// 0 bytes."); after the sixth such write the bytes written so far are returned.
int mywrite(int fd, const char *data, int length);
namespace klv::foundation {
// The writability wait of mywrite in milliseconds (default 15,000); tests shorten it.
int MywriteWaitMs();
void SetMywriteWaitMs(int ms);
// Test hook: the function that performs each write (null restores the default).
typedef ssize_t (*MywriteSendFn)(int fd, const void *data, size_t length);
void SetMywriteSendFn(MywriteSendFn fn);
}  // namespace klv::foundation

// Decodes URL-form text: '+' becomes a blank, '%' and the next two characters become
// the byte strtol reads from them in base 16 (so "%4g" gives 4, "%g4" gives 0); an
// escape cut short by the end writes nothing. out needs strlen(in) + 1 bytes and may be
// in itself (the output is never longer than the input).
void ParseEscape(const char *in, char *out);
void ParseEscape(char *text);

// Replaces every blank by '+', in place. A null text is ignored.
void ProcesaUrl(char *text);
// When text (allocated with new[]) holds a backslash or an apostrophe, replaces it with
// a new[] copy that has a backslash before each of them and deletes the old text.
// Otherwise, and for a null text, the pointer is left as it is.
void BackSlash(char *&text);
// Removes the leading blanks and every CR and LF, in place. A null text is ignored.
void ClearBlanksAndLineFeed(char *text);

// fseeko/ftello with 64-bit offsets on every build.
int myfseeko(FILE *file, long long offset, int whence);
long long myftello(FILE *file);
// Decimal text to a 64-bit integer, as strtoll in base 10; 0 for a null text.
long long myatoi64(const char *text);

namespace klv::foundation {
// Reads one line of at most maxChars characters, without its line end ("\n" or "\r\n");
// the rest of a longer line is skipped. False at the end of the file with nothing read.
bool ReadCappedLine(FILE *file, size_t maxChars, std::string &out);
}  // namespace klv::foundation
