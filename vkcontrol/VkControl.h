#pragma once
// The top-level controller object: owns every long-lived component of the
// controller, builds them in a fixed order, starts their threads, waits for
// the end of the run and winds everything down in a fixed order.

#include <functional>
#include <memory>
#include <string>
#include <vector>

class Configuration;
namespace guicomm {
struct StateStreamConfiguration;
}
namespace safety {
class ComplianceH5;
}

// Undoes a start-up that did not finish: every component whose thread the run
// sequence started is registered with a function that stops it and joins its
// thread. When the guard is left without dismiss() (a later start step threw,
// or the sequence returned early), it requests a process stop (exit code 1 unless a code
// was stored already) and
// then stops and joins the registered components in reverse order of their
// start, so no thread outlives the objects it uses; an exception in flight
// goes on to the caller. After dismiss() the run's own wind-down is in
// charge. Used on the main thread only.
class StartupGuard {
 public:
  StartupGuard() = default;
  ~StartupGuard();

  StartupGuard(const StartupGuard&) = delete;
  StartupGuard& operator=(const StartupGuard&) = delete;

  // `name` is used in the log line of a stop that itself fails.
  void started(std::string name, std::function<void()> stopAndJoin);
  void dismiss() { dismissed_ = true; }

 private:
  struct Started {
    std::string name;
    std::function<void()> stopAndJoin;
  };
  std::vector<Started> started_;
  bool dismissed_ = false;
};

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

  // The compliance checker built at construction, kept for the whole run.
  safety::ComplianceH5& getCompliance();

  bool isScriptMode() const { return scriptMode_; }
  const std::string& getScriptFile() const { return scriptFile_; }

  // Script-file mode: compiles the file's programs and statements and hands
  // them to the runtime machine, runs its control-command lines, and
  // returns at the end of the file or on a stop request. A compile error is
  // written to standard error ("Error in the script: ...") and requests the
  // process stop with exit status 1. Main thread, after init().
  void loadScript(const std::string& fileName);

  // SIGINT / SIGTERM: a message on standard error and a stop request with
  // code 0. Async-signal-safe.
  static void handler(int signal);
  // Registered with atexit.
  static void shutdown();

 private:
  // The configuration's values that the state stream sends.
  guicomm::StateStreamConfiguration stateStreamConfiguration() const;

  bool scriptMode_ = false;
  std::string scriptFile_;
  Configuration& configuration_;
  struct Components;
  std::unique_ptr<Components> components_;
};
