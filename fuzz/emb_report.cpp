// Embedded-module report messages (bus type 236) of any length, count and
// sender, through the report handler: count byte and reports as they come,
// and a frame that delivered fewer bytes than the message header announces.
//
// Input: [message source][package source][cut][payload...]. The payload is
// the message payload as the board wrote it (byte 1 the report count); when
// cut is odd, the package view ends cut / 2 bytes into the payload, as a
// short frame would leave it.
//
// Promises checked: nothing crashes or throws; never more driver messages
// and log copies than whole reports in the bytes received; every report
// handed to the safety side has level 3, 4 or 5; the position flags are set
// only by one of the three encoder errors at level 3 or 4.
// fuzz-deps: dev

#include <algorithm>
#include <cstring>
#include <vector>

#include "driverH5/dev/EMBMessageHandler.h"
#include "driverH5/dev/tests/EmbeddedReportFakes.h"
#include "fuzz/FuzzSupport.h"

namespace {

struct Handler {
  dev::messagehandler::EMBMessageHandler::DriverMessageQueue driver{128};  // more than a message can carry: none lost
  utility::Semaphore semaphore{0};
  dev::messagehandler::EMBMessageHandler::LogQueue log{128};
  embtest::RecordingErrorSubscriber errors;
  embtest::FakeLastConf lastConf;
  embtest::FakeNetworkMap map;
  embtest::FakeLogHack logOn{true};
  dev::messagehandler::EMBMessageHandler handler{driver, semaphore, log, &errors, &lastConf, &map, &logOn};
};

size_t drain(dev::messagehandler::EMBMessageHandler::DriverMessageQueue& q) {
  size_t n = 0;
  while (auto* m = q.popFilled()) {
    q.release(m);
    ++n;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::workDir();
  if (size < 3) return 0;
  static Handler h;
  h.map.unmapped = {9};  // network id 9 holds no node: a broadcast from it is not attributed
  const uint8_t messageSource = data[0];
  const uint8_t packageSource = data[1];
  const uint8_t cut = data[2];
  data += 3;
  size -= 3;
  if (size > lowlevelinterface::serdes::Package::MAX_PAYLOAD) size = lowlevelinterface::serdes::Package::MAX_PAYLOAD;

  lowlevelinterface::serdes::Package package;
  auto& m = package.getMessage();
  m.setType(236);
  m.setSourceAddress(messageSource);
  m.setDestinationAddress(0x80);
  if (size > 0) m.append(data, static_cast<uint32_t>(size));
  m.finalize();
  package.updateLength();
  package.setSourceAddress(packageSource);
  uint32_t received = m.getPayloadSize();
  if (cut & 1) {
    received = std::min<uint32_t>(received, cut / 2u);
    package.attachReceivedMessage(4 + 4 + received);
  }

  h.errors.reports.clear();
  h.lastConf.disagreement = 0;
  h.handler.parse(package);

  // Whole reports within the bytes that arrived.
  const size_t whole = received >= 2 ? (received - 2) / 12 : 0;
  const size_t queued = drain(h.driver) + static_cast<size_t>(h.handler.getLostReportCount());
  FUZZ_CHECK(queued <= whole);
  size_t logged = 0;
  while (auto* e = h.log.popFilled()) {
    h.log.release(e);
    ++logged;
  }
  FUZZ_CHECK(logged <= whole);
  while (h.semaphore.tryWait() == 0) {
  }
  bool positionReport = false;
  for (const auto& [source, report] : h.errors.reports) {
    (void)source;
    FUZZ_CHECK(report.reportLevel >= 3 && report.reportLevel <= 5);
    if (dev::messagehandler::EMBMessageHandler::isPositionDisagreementReport(report.code, report.subCode,
                                                                            report.reportLevel))
      positionReport = true;
  }
  if (h.lastConf.disagreement != 0) FUZZ_CHECK(positionReport);
  return 0;
}
