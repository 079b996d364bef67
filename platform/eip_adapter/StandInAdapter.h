#pragma once
// The stand-in EtherNet/IP adapter: one attachment to a script instance's
// segment, as the side opposite to the controller's instance (the primary
// counter when the controller reads, the secondary one when it writes).
//
// Commands, one per line (the program reads them from its standard input
// and answers each with one line, "ok ..." or "error <text>"):
//   tick                 adds one to the change counter
//   write OFFSET HEX     writes the bytes, then adds one to the counter
//   read OFFSET COUNT    "ok <hex>" of the bytes
//   counter              "ok <change counter>"
//   beat MS              adds one to the counter every MS milliseconds
//   quiet                stops the beat (the adapter looks dead)
//   quit                 detaches and ends

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "utility/PThread.h"

namespace shared_memory {
class SharedMemoryResource;
}

namespace eipadapter {

class StandInAdapter : private utility::Runnable {
 public:
  // Attaches; the resource's std::runtime_error passes on.
  StandInAdapter(const std::string& name, std::uint32_t dataSize, bool primary);
  ~StandInAdapter();
  StandInAdapter(const StandInAdapter&) = delete;
  StandInAdapter& operator=(const StandInAdapter&) = delete;

  // One command line; the answer line (without line feed); `quit` set for
  // the quit command.
  std::string execute(const std::string& line, bool& quit);

  std::uint32_t tick();
  void write(std::uint32_t offset, const std::string& bytes);
  std::string read(std::uint32_t offset, std::uint32_t count);
  std::uint32_t counter();
  void startBeat(std::uint32_t periodMs);
  void stopBeat();

 private:
  // The beat: one tick per period until stopBeat.
  void* run() override;

  std::shared_ptr<shared_memory::SharedMemoryResource> resource_;
  std::mutex beatMutex_;
  std::condition_variable beatCondition_;
  bool beating_ = false;
  std::uint32_t beatPeriodMs_ = 0;
  utility::PThread beat_;
};

}  // namespace eipadapter
