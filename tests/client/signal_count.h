#pragma once

#include <QObject>

namespace anvilo::test {

// Counts the emissions of one argument-less signal while it exists (the
// client tests have no QtTest, so no QSignalSpy).
class SignalCount {
 public:
  template <typename Sender, typename Signal>
  SignalCount(Sender* sender, Signal signal)
      : connection_(QObject::connect(sender, signal, [this] { ++count_; })) {}
  ~SignalCount() { QObject::disconnect(connection_); }
  SignalCount(const SignalCount&) = delete;
  SignalCount& operator=(const SignalCount&) = delete;

  int count() const { return count_; }

 private:
  int count_ = 0;
  QMetaObject::Connection connection_;
};

}  // namespace anvilo::test
