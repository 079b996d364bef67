#pragma once
// vada::VADATCPReceiver: the receiving half of one client connection of the
// real-time data exchange. It cuts the byte stream into packages
// ([uint16 size][type][payload]), answers the set-up requests, queues input
// data packages for the control cycle through the hub's fixed pool and
// forwards the client's text messages as robot messages. A parse error is
// answered with a text message and changes nothing else; a size field
// outside 3..capacity means the stream is out of step and ends the
// connection.
//
// Its destruction gives back what the connection held: each input recipe
// once no queued package refers to it any more (the control cycle drains
// the queue; after a second without progress the queued packages are
// discarded, never applied from this thread), then the input variables the
// connection claimed.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vkcontrol/guicomm/BidirectionalTCPConnection.h"
#include "vkcontrol/vada/VADAInputRecipe.h"

namespace safety {
class Setup;
}

namespace vada {

class IRTDataExchange;
class VADATCPConnection;
class VADATCPSender;

class VADATCPReceiver : public guicomm::IReceiver {
 public:
  static constexpr const char* SAFETY_NOTICE =
      "SafetySetup has not been confirmed yet, therefore no data will be send yet";
  // A reply the socket cannot take at once is retried for at most a second.
  static constexpr int32_t SEND_RETRIES = 1000;
  static constexpr uint32_t SEND_PAUSE_US = 1000;

  // setup may be null (treated as confirmed).
  VADATCPReceiver(IRTDataExchange* hub, VADATCPConnection* connection, VADATCPSender* sender,
                  const safety::Setup* setup);
  ~VADATCPReceiver() override;

  VADATCPReceiver(const VADATCPReceiver&) = delete;
  VADATCPReceiver& operator=(const VADATCPReceiver&) = delete;

  // What one serviceInput call reads at most before others get their turn.
  static constexpr size_t MAX_READ_PER_SERVICE = 64u << 10;

  // The connection is bound at construction.
  void setConnection(guicomm::BidirectionalTCPConnection*) override {}
  // The form with a thread of its own: serviceInput with a wait for input
  // between the calls.
  void* run() override;
  // The loop ends within its 100 ms readiness wait.
  void requestStop() override { stop_.exchange(true); }
  // Reads what the socket holds now, without blocking, and handles every
  // complete package (the server's workers call it, never two at once,
  // after begin()).
  Service serviceInput() override;
  // Where serving starts: reads once whether the safety set-up is
  // confirmed (the notice is due after an accepted version request when it
  // is not).
  void begin();

  // Bytes as they arrive from the client: appended to the receive buffer,
  // and every complete package in it is handled. Throws
  // net::SocketException "Protocol error / desynchronized!" for a size field
  // below 3 or above the capacity.
  void receive(const uint8_t* data, size_t length);

  void dispatchPackage(uint8_t type, const uint8_t* payload, size_t length);
  void handleSetupPackage(uint8_t type, const uint8_t* payload, size_t length);
  void handleTextMessage(const std::string& message, const std::string& source, int8_t level);
  void sendTextMessage(uint8_t level, const std::string& message, const std::string& source);

  size_t getCapacity() const { return buffer_.size(); }
  size_t inputRecipeCount() const { return recipes_.size(); }

 private:
  void handleBuffered();
  void handleInputData(const uint8_t* payload, size_t length);
  void parseError(const std::string& text);
  void reply(const std::vector<uint8_t>& package);
  void sendNoticeIfDue();
  void releaseInputRecipes();
  void discardQueuedInputs();

  IRTDataExchange* hub_;
  VADATCPConnection* connection_;
  VADATCPSender* sender_;
  const safety::Setup* setup_;
  std::vector<std::unique_ptr<VADAInputRecipe>> recipes_;
  std::atomic<bool> stop_{false};
  std::vector<uint8_t> buffer_;
  size_t filled_ = 0;
  bool noticeDue_ = false;
};

}  // namespace vada
