// Board file messages (bus types 195 file data and 196 acknowledgement) of
// any length, file type, status, part number and sender, through the
// file-data provider to the calibration and serial-number handlers and a
// network-device provider, also from a frame that delivered fewer bytes
// than the message header announces.
//
// Input: [flags][message source][cut][payload...]. Flags bit 0 selects the
// acknowledgement type; when cut is odd, the message view ends cut / 2 bytes
// into the payload, as a short frame would leave it.
//
// Promises checked: nothing crashes or throws; every joint handler's
// download result is one of the three; a valid calibration download's
// content has the checksum it arrived with; a serial is at most 32
// characters; the parts asked for and sent next stay within the file.
// fuzz-deps: dev

#include <algorithm>
#include <cstring>

#include "driverH5/dev/BoardFileData.h"
#include "driverH5/dev/RobotKinematicCalibrationFileHandlerV0.h"
#include "driverH5/dev/RobotSerialNumberFileHandler.h"
#include "fuzz/FuzzSupport.h"

namespace {

struct Handlers {
  Handlers() {
    provider.subscribe(calibration);
    provider.subscribe(serial);
    provider.subscribe(certificates);
  }
  dev::FileDataProvider provider;
  dev::RobotKinematicCalibrationFileHandlerV0 calibration;
  dev::RobotSerialNumberFileHandler serial;
  dev::FileDataNetworkDeviceProvider certificates{shared::filetype::BootloaderCertificate};
};

void checkHandler(const dev::DeviceFileHandler& h) {
  const int32_t result = h.getDownloadResult();
  FUZZ_CHECK(result >= 0 && result <= 2);
  FUZZ_CHECK(h.getDownloadPart() < h.getPartCount());
  FUZZ_CHECK(h.getUploadPart() < h.getPartCount());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::workDir();
  if (size < 3) return 0;
  static Handlers* h = new Handlers();  // lives for the process
  const uint8_t flags = data[0];
  const uint8_t source = data[1];
  const uint8_t cut = data[2];
  data += 3;
  size -= 3;
  if (size > lowlevelinterface::serdes::Package::MAX_PAYLOAD) size = lowlevelinterface::serdes::Package::MAX_PAYLOAD;

  lowlevelinterface::serdes::Package package;
  auto& m = package.getMessage();
  m.setType((flags & 1) ? dev::FILE_ACK_MESSAGE_TYPE : dev::FILE_DATA_MESSAGE_TYPE);
  m.setSourceAddress(source);
  m.setDestinationAddress(0x80);
  if (size > 0) m.append(data, static_cast<uint32_t>(size));
  m.finalize();
  package.updateLength();
  if (cut & 1) {
    const uint32_t received = std::min<uint32_t>(m.getPayloadSize(), cut / 2u);
    package.attachReceivedMessage(4 + 4 + received);
  }
  package.getMessage().setPosition(lowlevelinterface::serdes::Message::HEADER_SIZE);
  h->provider.parse(package);

  for (size_t i = 0; i < h->calibration.getDeviceHandlerCount(); ++i) {
    auto& joint = static_cast<dev::RobotKinematicCalibrationJointFileHandlerV0&>(h->calibration.getDeviceHandler(i));
    checkHandler(joint);
    if (joint.isDownloadValid()) FUZZ_CHECK(joint.computeDownloadedChecksum() == joint.getReceivedChecksum());
  }
  for (size_t i = 0; i < h->serial.getDeviceHandlerCount(); ++i) {
    auto& joint = static_cast<dev::RobotSerialNumberJointFileHandler&>(h->serial.getDeviceHandler(i));
    checkHandler(joint);
    FUZZ_CHECK(joint.getSerial().size() <= 32);
  }
  // Now and then start again, so that complete downloads are reached anew.
  if ((flags & 0x80) != 0) {
    h->calibration.startDownload();
    h->serial.startDownload();
  }
  return 0;
}
