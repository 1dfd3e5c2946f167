// The coding of member passwords in cluster.conf: two lower-case hexadecimal digits per
// byte. It only keeps the file's line format intact (any byte survives a store and a
// load); it is no protection, which is why cluster.conf is kept readable by its owner
// only. Both results are new arrays (array new) that the caller deletes.
#pragma once

// Two lower-case hexadecimal digits per byte of text (bytes taken unsigned);
// null for a null text.
char *ConvertToHex(const char *text);
// n / 2 bytes for n characters, each the value of one pair of hexadecimal digits of
// either case (an odd last character is ignored; a character that is no hexadecimal
// digit counts as 0); null for a null text.
char *DescifrarPassword(const char *hex);
