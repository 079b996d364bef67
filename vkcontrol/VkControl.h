#pragma once
// The top-level controller object: owns every long-lived component of the
// controller, builds them in a fixed order, starts their threads, waits for
// the end of the run and winds everything down in a fixed order.

#include <memory>
#include <string>

class Configuration;

class VkControl {
 public:
  VkControl(const std::string& scriptFile, Configuration& configuration);
  ~VkControl();

  VkControl(const VkControl&) = delete;
  VkControl& operator=(const VkControl&) = delete;

  void init();
  // Starts everything, blocks until a stop is requested, winds down.
  void run();

  void writeServerInfo(const std::string& folder);

  bool isScriptMode() const { return scriptMode_; }
  const std::string& getScriptFile() const { return scriptFile_; }

  // SIGINT / SIGTERM: a message on standard error and a stop request with
  // code 0. Async-signal-safe.
  static void handler(int signal);
  // Registered with atexit.
  static void shutdown();

 private:
  bool scriptMode_ = false;
  std::string scriptFile_;
  Configuration& configuration_;
  struct Components;
  std::unique_ptr<Components> components_;
};
