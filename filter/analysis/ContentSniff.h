// Recognition of a response's file type from its first bytes: AVI video, ZIP archives,
// Windows programs, MPEG video and MP3 audio, and the extension of a ZIP archive's first
// member. These are free functions without state; each reads only the length bytes it
// is given (the bytes come from outside and are never trusted to hold what their headers
// announce). GetZipExt returns a new[] text that the caller deletes with delete[].
#pragma once

// RIFF....AVI  (length > 12).
bool IsAVI(const unsigned char *bytes, int length);
// The ZIP local-file header PK\3\4 (length > 4).
bool IsZip(const unsigned char *bytes, int length);
// "MZ" program file that is neither a DLL (PE) nor a library module (NE).
bool IsExe(const unsigned char *bytes, int length);
// Sequence header, then group-of-pictures header followed by a picture start code.
bool IsMPEG(const unsigned char *bytes, int length);
// Extension of the first member's name (the text after its last '.'), or null when the
// name is absent, does not fit in the buffer or holds no '.'.
char *GetZipExt(const unsigned char *bytes, int length);
// 1 when the first 3,000 bytes hold a run of MP3 frame headers at frame distances, else 0.
// Buffers under 1,000 bytes, PDF and TIFF files are never MP3.
int es_mp3(unsigned char *bytes, int length);
