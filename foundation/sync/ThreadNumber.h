// OwnThreadNumber gives the calling thread a number below kThreadNumbers that no other
// live thread holds, kept until the thread ends. Data indexed by it (a per-thread part of a
// count) has one writer at a time, which can then add with a plain load and store instead of
// a locked read-modify-write: the locked step makes the thread wait until all its earlier
// stores have reached memory, which costs most when those stores went to lines that other
// cores had just written (a shared log buffer). A thread that ends gives its number back
// (the next holder sees what it wrote); -1 when kThreadNumbers threads hold one already, or
// for what a thread does after it gave its number back at its end.
//
// There are fewer numbers than the daemon has threads, and only the threads that decide
// gain much from one: a thread that stops deciding for a while (a protocol worker going to
// rest, a web server's worker done with its request) gives its number back with
// GiveBackThreadNumber, and asks anew when it next needs one, so that the numbers stay
// with the threads at work instead of going to whichever asked first.
#pragma once

inline constexpr int kThreadNumbers = 32;

namespace klv::thread_number {
// The calling thread's number; -2 before it first asks. A plain __thread int (no
// constructor or destructor, unlike a thread_local one) is read in place, without the call
// that an extern thread_local takes: every decision asks many times.
extern __thread int t_number;
// Takes a number for the calling thread on its first question.
int Assign();
}  // namespace klv::thread_number

inline int OwnThreadNumber() {
  int n = klv::thread_number::t_number;
  return n != -2 ? n : klv::thread_number::Assign();
}

// Gives the calling thread's number back (nothing when it holds none); its next question
// takes a number anew, or finds none. Call it only where the thread holds the read side of
// no read-mostly lock and writes nothing indexed by its number: those go by the number it
// had when they began.
void GiveBackThreadNumber();
