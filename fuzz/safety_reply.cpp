// The safety control board's replies to the safety parameter packages:
// SafetyConfigurationPart::parse on any bus message, after the part sent a
// package of any length (a user or robot package echoed back, or package 11
// answered with the board's CRC).
//
// Input: [flags][package length: u16][package bytes][replies...], each reply
// [received length: u16][package bytes as read from the bus]. Flags bit 0
// makes the part package 11 (type 191), else bits 1-3 pick a user or robot
// package type. The first reply arrives while the package is being written
// (before the write returns), the others later, as late or repeated
// replies do.
//
// Promises checked: nothing escapes; after each reply the part's verdict is
// exactly the documented one: package 11 is answered by exactly 12 bytes,
// and then the reported CRC is bytes 2 to 5 of the reply; any other package
// by exactly its length rounded up to whole words, starting with the bytes
// sent; a reply whose header announces more than arrived is refused
// (AddressSanitizer sees any read past the bus buffer).
// fuzz-deps: dev

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "driverH5/dev/SafetyConfigurationTransmitter.h"
#include "driverH5/lowlevelinterface/DataChannel.h"
#include "driverH5/lowlevelinterface/RobotDataData.h"
#include "driverH5/lowlevelinterface/Serdes.h"
#include "fuzz/FuzzSupport.h"

namespace ll = lowlevelinterface;
namespace sc = dev::safetyconfiguration;

namespace {

// A package whose transmitted form is the given bytes.
class BytesPackage : public safety::safetypackages::ISafetyPackage {
 public:
  BytesPackage(int id, std::vector<uint8_t> bytes) : id_(id), bytes_(std::move(bytes)) {}
  int getPackageId() const override { return id_; }
  void serialize(safety::safetypackages::IBufferWriter& writer) const override {
    for (uint8_t b : bytes_) writer.write(b);
  }

 private:
  int id_;
  std::vector<uint8_t> bytes_;
};

struct Reply {
  uint32_t length = 0;  // bytes read from the bus, package header included
  std::vector<uint8_t> bytes;
};

// Builds the bus package of a reply as the board-message reader does.
bool attach(ll::serdes::Package& package, const Reply& reply) {
  package.clear();
  const size_t n = std::min<size_t>(reply.bytes.size(), ll::serdes::Package::BUFFER_SIZE);
  if (n > 0) std::memcpy(package.getBuffer(), reply.bytes.data(), n);
  return package.attachReceivedMessage(reply.length);
}

// The verdict the part must reach on a reply it was handed.
bool expectedVerdict(const sc::SafetyConfigurationPart& part, const ll::serdes::Package& package,
                     uint32_t& crc) {
  const ll::serdes::Message& message = package.getMessage();
  const uint32_t length = message.getPayloadSize();
  if (!message.fitsCapacity() || length > ll::RobotDataData::PAYLOAD_SIZE) return false;
  const uint8_t* payload = message.getData() + ll::serdes::Message::HEADER_SIZE;
  if (part.getMessageType() == sc::kChecksumMessageType) {
    if (length != sc::kChecksumReplyLength) return false;
    std::memcpy(&crc, payload + 2, sizeof crc);
    return true;
  }
  const uint32_t sent = part.getPayloadLength();
  if (length != ((sent + 3u) & ~3u)) return false;
  return std::memcmp(payload, part.getPayload(), sent) == 0;
}

// The bus: the first write is answered before it returns.
class Bus : public ll::BasicDataSender {
 public:
  void disconnect() override {}
  void connect() override {}
  bool connectIfNot() override { return true; }
  int transmit(const ll::RobotDataData&) override {
    if (onWrite) onWrite();
    return 0;
  }
  int transmit(const ll::serdes::Package&) override { return 0; }
  std::function<void()> onWrite;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)fuzz::workDir();
  fuzz::Input in(data, size);
  const uint8_t flags = in.u8();
  static const int kUserTypes[] = {176, 177, 178, 179, 180, 181, 185, 186};
  const int type = (flags & 1) ? sc::kChecksumMessageType : kUserTypes[(flags >> 1) & 7];
  // User packages may be longer than a bus message holds (the transmission
  // refuses them); package 11 is serialised once at construction already,
  // where a package is never longer than the configuration's fixed layout.
  const size_t longest = type == sc::kChecksumMessageType ? ll::RobotDataData::PAYLOAD_SIZE : 1100;
  const std::vector<uint8_t> sentBytes = in.bytes(in.u16() % (longest + 1));
  std::vector<Reply> replies;
  while (in.remaining() > 0 && replies.size() < 8) {
    Reply r;
    r.length = in.u16() % (ll::serdes::Package::BUFFER_SIZE + 64);
    r.bytes = in.bytes(r.length);
    replies.push_back(std::move(r));
  }

  sc::SafetyConfigurationPart part(type, std::make_unique<BytesPackage>(type == 191 ? 11 : 0, sentBytes));
  // A checksum part reports the user checksum the package carries until the
  // board answers.
  uint32_t crc = part.getCrcFromScb();
  ll::serdes::Package package;

  auto deliver = [&](const Reply& reply) {
    if (!attach(package, reply)) return;  // no message header: never handed on
    const bool want = expectedVerdict(part, package, crc);
    part.parse(package);
    FUZZ_CHECK(part.isReplyValid() == want);
    FUZZ_CHECK(part.getCrcFromScb() == crc);
  };

  Bus bus;
  size_t next = 0;
  bus.onWrite = [&] {
    if (next < replies.size()) deliver(replies[next++]);
  };
  part.setReplyTimeoutUs(1);
  part.transmit(bus);
  while (next < replies.size()) deliver(replies[next++]);
  return 0;
}
