#pragma once
// The channel factory over a layout document held as a file path or as the
// document's text. Nothing is read before a channel is created; each
// channel reads the source anew.

#include <string>
#include <string_view>
#include <variant>

#include "platform/actin/EcShmObject.h"
#include "vkcontrol/actin/external_axes/IShmDataChannelFactory.h"

namespace actin::external_axes {

class XmlShmDataChannelFactory final : public IShmDataChannelFactory {
 public:
  struct File {
    std::string path;
  };
  struct Text {
    std::string text;
  };
  // A factory that holds no source refuses every channel.
  using Source = std::variant<std::monostate, File, Text>;

  XmlShmDataChannelFactory() = default;
  explicit XmlShmDataChannelFactory(Source source) : source_(std::move(source)) {}
  static XmlShmDataChannelFactory fromFile(std::string path) { return XmlShmDataChannelFactory(File{std::move(path)}); }
  static XmlShmDataChannelFactory fromText(std::string text) { return XmlShmDataChannelFactory(Text{std::move(text)}); }

  // Who besides us may own an existing segment, and the group that may
  // share it (default: our own user only).
  void setAccess(const EcShmAccess& access) { access_ = access; }

  ShmDataChannel createChannel() override;
  ShmDataChannel createChannel(std::string_view segmentName) override;
  std::unique_ptr<EcDataAccessLayer> createDataAccessLayer() override;
  std::unique_ptr<EcGeneralSharedMemoryLayer> createSharedMemoryLayer(EcDataAccessLayer& accessLayer,
                                                                      std::string_view segmentName) override;
  Accessor<EcRealVector> getTargetPositionsAccessor(EcDataAccessLayer& accessLayer) override;
  Accessor<EcRealVector> getActualPositionsAccessor(EcDataAccessLayer& accessLayer) override;
  Accessor<EcInt32Vector> getCommandWordsAccessor(EcDataAccessLayer& accessLayer) override;
  Accessor<EcInt32Vector> getStatusWordsAccessor(EcDataAccessLayer& accessLayer) override;
  Accessor<EcU32Vector> getMotionStatusWordsAccessor(EcDataAccessLayer& accessLayer) override;
  Accessor<EcInt32Vector> getAxisErrorCodesAccessor(EcDataAccessLayer& accessLayer) override;
  Accessor<EcU64Vector> getTimestampsAccessor(EcDataAccessLayer& accessLayer) override;
  Accessor<EcU64Vector> getTimestampsEchoAccessor(EcDataAccessLayer& accessLayer) override;
  Accessor<EcU64Vector> getPrivilegeSetsAccessor(EcDataAccessLayer& accessLayer) override;
  void resetElements(ShmDataChannel& channel) override;
  void checkShmVectorSizes(const ShmDataChannel& channel) override;

 private:
  Source source_;
  EcShmAccess access_;
};

}  // namespace actin::external_axes
