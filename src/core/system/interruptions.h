#pragma once

namespace tarnwick {

// What could end the process from outside while a run rewrites the save: signals, console events.
// Between hold and release none may, so that a rewrite of several records cannot be torn by one;
// what came in meanwhile acts at the release.
class Interruptions {
 public:
  virtual void hold() = 0;
  virtual void release() = 0;

 protected:
  Interruptions() = default;
  Interruptions(const Interruptions&) = default;
  Interruptions& operator=(const Interruptions&) = default;
  ~Interruptions() = default;
};

// Holds the interruptions for as long as it lives, so that no way out of its scope leaves them
// held.
class HeldInterruptions {
 public:
  explicit HeldInterruptions(Interruptions& interruptions) : interruptions_(interruptions) {
    interruptions_.hold();
  }
  HeldInterruptions(const HeldInterruptions&) = delete;
  HeldInterruptions& operator=(const HeldInterruptions&) = delete;
  ~HeldInterruptions() { interruptions_.release(); }

 private:
  Interruptions& interruptions_;
};

// Where nothing from outside can end a run in the middle: a page in a browser, or DOS, whose
// handlers hold the interrupt keys and critical errors for the whole run.
class NoInterruptions final : public Interruptions {
 public:
  void hold() override {}
  void release() override {}
};

}  // namespace tarnwick
