/*
 * Has the attached journal end its hold while the mutex is still locked, then unlocks.
 */
#include "testserver/state_mutex.h"

#include "testserver/state_journal.h"

namespace vandu::testserver {

void StateMutex::unlock() {
  if (journal_ != nullptr) {
    journal_->end_hold();
  }
  mu_.unlock();
}

}  // namespace vandu::testserver
