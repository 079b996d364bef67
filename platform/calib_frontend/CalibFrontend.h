#pragma once
// A scripted calibration front end for the back end's port 29998: the
// framing of the port (every value length-prefixed, big-endian), the
// dual-robot requests of group 5, and a reader that records the back end's
// messages (pop-ups 0x503, coded status 0x511, results 0x512, text
// messages 1 to 3) and answers question pop-ups by rule: when a rule's text
// is part of a question's title or text, its action runs (for example the
// operator mounting the tool) and then its response goes back.
//
// Threads: the reader thread records and answers; the owner's thread sends
// requests and waits on what was recorded, with time limits. Sends of both
// threads are serialised.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace calibFrontend {

struct message {
  int32_t type = 0;   // 0x503, 0x511, 0x512, or 1 to 3 for a text message
  int32_t code = 0;   // 0x511: the code
  int32_t kind = 0;   // 0x503 and 0x512
  int32_t id = 0;     // 0x503
  std::string title;  // 0x503
  std::string text;   // 0x503, 0x511, texts
  std::array<double, 8> values{};  // 0x512
};

// The bytes of one request: the type 0x500 + sub-type, then the ints.
std::string requestBytes(int subType, const std::vector<int32_t>& ints = {});
std::string hostBytes(const std::string& host1, const std::string& host2);

class frontEnd {
 public:
  // Takes the connected socket and starts reading.
  explicit frontEnd(int fd);
  // Connects to host:port within the time (retrying while refused); null
  // when it cannot.
  static std::unique_ptr<frontEnd> connectTo(const std::string& host, uint16_t port, int timeoutMs);
  ~frontEnd();

  frontEnd(const frontEnd&) = delete;
  frontEnd& operator=(const frontEnd&) = delete;

  bool send(const std::string& bytes);
  bool sendRequest(int subType, const std::vector<int32_t>& ints = {}) { return send(requestBytes(subType, ints)); }
  bool sendHosts(const std::string& host1, const std::string& host2) { return send(hostBytes(host1, host2)); }
  bool answer(int32_t dialogId, int32_t response);

  // Questions whose title or text holds `part` get `action`, then `response`.
  void onQuestion(const std::string& part, std::function<void()> action, int32_t response = 1);

  std::vector<message> messages() const;
  // Waits until pred holds for the recorded messages, or the time passes.
  bool waitFor(const std::function<bool(const std::vector<message>&)>& pred, int timeoutMs) const;
  bool waitForCode(int32_t code, const std::string& text, int timeoutMs) const;
  bool closed() const { return ended.load(); }
  // The stream held a message type this front end does not know.
  bool broken() const { return desynchronised.load(); }

 private:
  struct rule {
    std::string part;
    std::function<void()> action;
    int32_t response;
  };
  void readLoop();
  bool readExact(char* out, size_t n);
  bool readInt(int32_t& v);
  bool readDouble(double& v);
  bool readString(std::string& s);

  int fd;
  std::mutex sendMutex;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<message> recorded;
  std::vector<rule> rules;
  std::atomic<bool> ended{false};
  std::atomic<bool> desynchronised{false};
  std::thread reader;
};

}  // namespace calibFrontend
