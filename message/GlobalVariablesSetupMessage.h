#pragma once
// message::GlobalVariablesSetupMessage: the names of the installation's
// global variables for the clients (robot message type 0, source 253). The
// names rarely fit one package, so they are written in chunks with
// serializeFrom, each a package of type 25 of its own, pushed as
// message::SerializedMessage:
//   0 int32 length, 4 uint8 25, 5 uint64 timestamp, 13 int8 type 0,
//   14 uint16 index of the first name, 16 names, each followed by a line
//   feed.
// A name is added while position + name length + 1 <= 1415. A name too long
// even for an empty package is cut to fit, so every call makes progress and
// the name indices stay aligned.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "message/Message.h"

namespace message {

class GlobalVariablesSetupMessage : public Message {
 public:
  static constexpr size_t CHUNK_LIMIT = 1415;
  static constexpr size_t HEADER = 16;

  // names must outlive the message.
  GlobalVariablesSetupMessage(const std::vector<std::string>* names, uint64_t timestampUs);
  GlobalVariablesSetupMessage(const GlobalVariablesSetupMessage&) = default;
  GlobalVariablesSetupMessage& operator=(const GlobalVariablesSetupMessage&) = default;
  ~GlobalVariablesSetupMessage() override;

  // One chunk from startIndex on into buffer (MAX_SIZE bytes): the index to
  // continue from and the package length. A start at or past the end gives a
  // package of 16 bytes.
  std::pair<size_t, size_t> serializeFrom(size_t startIndex, uint8_t* buffer) const;

  // Throws std::runtime_error "Cannot send Global vars directly, they must go
  // to a serialize message list first".
  bool send(net::Socket& socket, uint8_t* scratch, int32_t& retries, uint32_t pauseUs) const override;
  // Throws std::runtime_error "Cannot serialize Global vars setup to a single
  // message".
  size_t serialize(uint8_t* buffer) const override;
  VK_MESSAGE_COPY_OPERATIONS(GlobalVariablesSetupMessage)
  void printOn(std::ostream& os) const override;

 private:
  const std::vector<std::string>* names_;
};

}  // namespace message
