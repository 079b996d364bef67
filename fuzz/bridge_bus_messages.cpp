// The board bridges' bus side on any received message (the input is the
// message: header, payload words and CRC, within its frame): metrics
// packages, tool serial data, scope samples, file-system replies and safety
// API replies, as each bridge takes them over on the reader's thread.
//
// Promises checked: nothing is read past the message (the sanitizers see to
// that); lengths stay within their records: a metrics package at most the
// bytes carried after its 5-byte head, tool data at most 1006 bytes and the
// bytes carried, a file-system frame its announced size within the payload,
// a safety API reply only for payloads of at most 255 bytes.
// fuzz-deps: safetyapibridge metricsmanager toolcommunication datascope filesysmanager socketbridge safety lowlevelinterface net utility

#include <cstdint>
#include <cstring>

#include "driverH5/dev/safetyAPIbridge/SafetyAPIbridge.h"
#include "driverH5/socketbridge/BusPayloadReader.h"
#include "driverH5/dev/datascope/DataScope.h"
#include "driverH5/dev/filesysmanager/FilesysSocket.h"
#include "driverH5/dev/metricsmanager/MetricsHandler.h"
#include "driverH5/dev/toolcommunication/ToolCommunicationControl.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)fuzz::workDir();
  if (size > lowlevelinterface::serdes::Package::MESSAGE_CAPACITY) return 0;
  lowlevelinterface::serdes::Package package;
  std::memcpy(package.getBuffer() + lowlevelinterface::serdes::Package::HEADER_SIZE, data, size);
  package.attachReceivedMessage(static_cast<uint32_t>(size + lowlevelinterface::serdes::Package::HEADER_SIZE));
  const lowlevelinterface::serdes::Message& message = package.getMessage();
  const socketbridge::BusPayloadReader payload(message);
  FUZZ_CHECK(payload.size() <= (size >= 8 ? size - 8 : 0) || payload.size() == 0);

  metricsmanager::MetricsPayload metrics;
  metricsmanager::decodePackage(message, metrics);
  FUZZ_CHECK(metrics.length <= (payload.size() > 5 ? payload.size() - 5 : 0));

  toolcommunication::ToolDataMessage tool;
  toolcommunication::decodeToolData(message, tool);
  FUZZ_CHECK(tool.length <= toolcommunication::CHUNK_SIZE);
  FUZZ_CHECK(tool.length <= (payload.size() > 2 ? payload.size() - 2 : 0));

  ScopeData_t sample;
  datascope::decodeBoardSample(message, dev::SocStamp{data[0], 5000}, sample);
  FUZZ_CHECK(sample.time <= 5000);

  uint8_t frame[6 + 255];
  const size_t frameSize = filesysmanager::replyFrame(message, frame);
  if (frameSize != 0) FUZZ_CHECK(frameSize == 11 || frameSize <= payload.size());

  safetyAPIbridge::SafetyAPIReply reply;
  if (safetyAPIbridge::decodeReply(message, reply)) FUZZ_CHECK(payload.size() <= 255 && reply.length == payload.size());
  return 0;
}
