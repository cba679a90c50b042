// The DNS question name of a watched datagram, as dotted text.
#pragma once

#include "platform/kernel/win_types.h"

constexpr int kQueryNameSize = 1024;

// Turns the label-encoded name in bytes[0, length) into dotted text in name. A length byte of 0x80 or
// above counts as negative: it copies nothing and still adds its dot. A name that runs past the input or
// past the buffer keeps what was decoded so far, terminated. The result is the sum of (length + 1) over
// the labels, plus 1: the encoded length, final zero included, for an ordinary name; 0 for the root.
int DecodeQueryName(const BYTE* bytes, int length, char (&name)[kQueryNameSize]);

// The same, label by label as the encoding reads; DecodeQueryName gives the same text and result faster.
int DecodeQueryNameByLabel(const BYTE* bytes, int length, char (&name)[kQueryNameSize]);
