// OwnThreadNumber gives the calling thread a number below kThreadNumbers that no other
// live thread holds, kept until the thread ends. Data indexed by it (a per-thread part of a
// count) has one writer at a time, which can then add with a plain load and store instead of
// a locked read-modify-write: the locked step makes the thread wait until all its earlier
// stores have reached memory, which costs most when those stores went to lines that other
// cores had just written (a shared log buffer). A thread that ends gives its number back
// (the next holder sees what it wrote); -1 when kThreadNumbers threads hold one already, or
// for what a thread does after it gave its number back at its end.
#pragma once

inline constexpr int kThreadNumbers = 32;

int OwnThreadNumber();
