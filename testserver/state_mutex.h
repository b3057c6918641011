// The mutex that guards the server's lasting state (context.h). Once a journal is attached,
// every release writes the records of the changes made under that hold to the journal as one
// frame, before another thread can see or change the state; so a frame always holds whole
// changes, in the order they were made, and no handler can forget to write one.
#pragma once

#include <mutex>

namespace vandu::testserver {

class StateJournal;

class StateMutex {
 public:
  void lock() { mu_.lock(); }
  void unlock();

  // From now on every release writes what was recorded under the hold. Called with the mutex
  // held; the journal must outlive the mutex's use.
  void attach(StateJournal* journal) { journal_ = journal; }

 private:
  std::mutex mu_;
  StateJournal* journal_ = nullptr;  // guarded by mu_
};

}  // namespace vandu::testserver
