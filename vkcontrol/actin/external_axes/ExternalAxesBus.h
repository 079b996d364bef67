#pragma once
// The external-axes bus of one world model, in its default state: not
// configured, disabled, with the null implementation active (which moves
// nothing and leaves the caller's arrays as they are).

#include <cstdint>

namespace actin {

class ExternalAxesBusImpl {
 public:
  virtual ~ExternalAxesBusImpl() = default;
  virtual void send() {}
  virtual void receive() {}
  virtual void getTargetPositions(double (&)[6]) const {}
  virtual void getActualPositions(double (&)[6]) const {}
  virtual void getCommandWords(std::int32_t (&)[6]) const {}
  virtual void setCommandWords(const std::int32_t (&)[6]) {}
};

class ExternalAxesBus {
 public:
  ExternalAxesBus() = default;
  ExternalAxesBus(const ExternalAxesBus&) = delete;
  ExternalAxesBus& operator=(const ExternalAxesBus&) = delete;

  bool isConfigured() const { return configured_; }
  bool isEnabled() const { return enabled_; }
  void disable() { enabled_ = false; }
  ExternalAxesBusImpl& activeImpl() { return nullImpl_; }
  const ExternalAxesBusImpl& activeImpl() const { return nullImpl_; }

 private:
  bool configured_ = false;
  bool enabled_ = false;
  ExternalAxesBusImpl nullImpl_;
};

}  // namespace actin
