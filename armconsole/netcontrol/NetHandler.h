#pragma once
// The control socket's handler chain. A message (its payload, starting with
// the device byte) is offered to the first device handler; each device
// handler takes the messages of its device and gives the rest of them to its
// own chain of command handlers, or passes the message on to the next device
// handler. Handlers are owned by the objects that embed them; the chain only
// links them.

#include <cstddef>
#include <cstdint>

namespace logger {
namespace netcontrol {

class NetHandler {
 public:
  NetHandler() = default;
  NetHandler(const NetHandler&) = delete;
  NetHandler& operator=(const NetHandler&) = delete;
  virtual ~NetHandler() = default;

  // Passes the message to the next handler and returns its answer; false
  // when there is none.
  virtual bool handle(const uint8_t* bytes, size_t length);

  NetHandler* getNext() const { return next_; }
  void setNext(NetHandler* next) { next_ = next; }

 private:
  NetHandler* next_ = nullptr;
};

class DeviceHandler : public NetHandler {
 public:
  // Offers the bytes (starting with the command byte) to the command list;
  // false when it is empty or no command handler takes them.
  virtual bool handleCommand(const uint8_t* bytes, size_t length);
  // Links the handler behind the last command handler (or makes it the head).
  void addCommandHandler(NetHandler* handler);
  NetHandler* getFirstCommandHandler() const { return commands_; }

 private:
  NetHandler* commands_ = nullptr;
};

class CommandHandler : public NetHandler {
 public:
  CommandHandler(uint8_t command, uint32_t argumentLength) : command_(command), argumentLength_(argumentLength) {}

  // Takes the message when its length is the argument length plus one and
  // its first byte is the command byte (the length is compared first):
  // execute with the bytes after the command byte, true. Otherwise passes it
  // on.
  bool handle(const uint8_t* bytes, size_t length) override;
  virtual void execute(const uint8_t* arguments) = 0;

  uint8_t getCommand() const { return command_; }
  uint32_t getArgumentLength() const { return argumentLength_; }

 private:
  uint8_t command_;
  uint32_t argumentLength_;
};

// The big-endian IEEE 754 double at bytes.
double readBigEndianDouble(const uint8_t* bytes);
// Writes value as a big-endian IEEE 754 double.
void writeBigEndianDouble(double value, uint8_t* out);

}  // namespace netcontrol
}  // namespace logger
