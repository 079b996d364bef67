#include "platform/actin/EcXmlSerialization.h"

#include <charconv>
#include <set>

#include "platform/actin/EcErrors.h"
#include "platform/actin/EcSystem.h"
#include "platform/actin/EcXml.h"

namespace {

using Attrs = std::vector<std::pair<std::string, std::string>>;
using Errc = EcXmlObjectSerialization::ErrorCodes;

bool parseLevel(const std::string& text, int& level) {
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, level);
  return r.ec == std::errc() && r.ptr == end && level >= 0 && level <= 6;
}

std::error_code readLogging(const EcXmlElement& root, EcLoggingConfiguration& out, const std::string& token) {
  if (root.name != token) return Errc::WRONG_ROOT_ERROR;
  EcLoggingConfiguration config;
  for (const EcXmlElement& e : root.children) {
    const std::string* name = e.attribute("name");
    if (name == nullptr || name->empty()) return Errc::INVALID_CONTENT_ERROR;
    if (e.name == "sinkFactory") {
      const std::string* factoryToken = e.attribute("token");
      if (factoryToken == nullptr || !e.children.empty() || config.sharedSinkFactories.count(*name) != 0)
        return Errc::INVALID_CONTENT_ERROR;
      auto factory = EcLogSinkFactoryRegistry::instance().create(*factoryToken);
      if (!factory) return Errc::INVALID_CONTENT_ERROR;
      config.sharedSinkFactories[*name] = std::move(factory);
    } else if (e.name == "logger") {
      if (config.loggers.count(*name) != 0) return Errc::INVALID_CONTENT_ERROR;
      EcSyncLoggerConfiguration logger;
      if (const std::string* level = e.attribute("level"); level != nullptr && !parseLevel(*level, logger.level))
        return Errc::INVALID_CONTENT_ERROR;
      for (const EcXmlElement& s : e.children) {
        const std::string* sinkName = s.attribute("name");
        if (s.name != "sink" || sinkName == nullptr || sinkName->empty()) return Errc::INVALID_CONTENT_ERROR;
        logger.sinks.push_back({*sinkName});
      }
      config.loggers[*name] = std::move(logger);
    } else {
      return Errc::INVALID_CONTENT_ERROR;
    }
  }
  for (const auto& [name, logger] : config.loggers)
    for (const auto& sink : logger.sinks)
      if (config.sharedSinkFactories.count(sink.name) == 0) return Errc::INVALID_CONTENT_ERROR;
  out = std::move(config);
  return {};
}

// ---- executive ---------------------------------------------------------------

std::string list(const std::vector<double>& v) {
  std::string s;
  for (const double x : v) {
    if (!s.empty()) s += ' ';
    s += EcXml::number(x);
  }
  return s;
}

std::string vec(const EcVector& v) { return list({v.x, v.y, v.z}); }

std::string transform(const EcCoordinateSystemTransformation& t) {
  std::vector<double> v(t.rotation().begin(), t.rotation().end());
  v.push_back(t.translation().x);
  v.push_back(t.translation().y);
  v.push_back(t.translation().z);
  return list(v);
}

std::string twist(const EcGeneralVelocity& v) {
  return list({v.linear.x, v.linear.y, v.linear.z, v.angular.x, v.angular.y, v.angular.z});
}

void writeLink(EcXml::Writer& w, std::int32_t index, const EcManipulatorLink& link) {
  w.open("link", {{"index", std::to_string(index)}, {"identifier", link.identifier},
                  {"parent", std::to_string(link.parentIndex)}});
  if (link.kinematics) {
    const EcDenavitHartenberg& dh = *link.kinematics;
    w.empty("kinematics", {{"dhType", std::to_string(dh.dhType)},
                           {"jointType", std::to_string(dh.jointType)},
                           {"a", EcXml::number(dh.a)},
                           {"alpha", EcXml::number(dh.alpha)},
                           {"d", EcXml::number(dh.d)},
                           {"jointOffset", EcXml::number(dh.jointOffset)},
                           {"fixedTransform", transform(dh.fixedTransform)}});
  }
  const EcJointActuator& a = link.actuator;
  w.empty("actuator", {{"lowerLimit", EcXml::number(a.lowerLimit)},
                       {"upperLimit", EcXml::number(a.upperLimit)},
                       {"velocityLimit", EcXml::number(a.velocityLimit)},
                       {"accelerationLimit", EcXml::number(a.accelerationLimit)}});
  const EcRigidBodyMassProperties& m = link.massProperties;
  const EcSecondMoment& I = m.secondMoment();
  w.empty("massProperties", {{"mass", EcXml::number(m.mass())},
                             {"centerOfMass", vec(m.centerOfMass())},
                             {"secondMoment", list({I.Ixx, I.Iyy, I.Izz, I.Ixy, I.Ixz, I.Iyz})}});
  w.close();
}

}  // namespace

bool EcXmlSerializationUtils::isCompressedName(std::string_view path) {
  const auto endsWith = [&](std::string_view suffix) {
    return path.size() >= suffix.size() && path.substr(path.size() - suffix.size()) == suffix;
  };
  return endsWith(".xml.gz") || endsWith(".ecz");
}

std::error_code EcXmlSerializationUtils::readFromText(std::string_view text, EcLoggingConfiguration& obj,
                                                      const std::string& token) {
  EcXmlElement root;
  if (const std::error_code ec = EcXml::parse(text, root)) return ec;
  return readLogging(root, obj, token);
}

std::error_code EcXmlSerializationUtils::readFromFile(const std::string& path, EcLoggingConfiguration& obj,
                                                      const std::string& token) {
  std::string text;
  if (const std::error_code ec = EcXml::readFile(path, text)) return ec;
  return readFromText(text, obj, token);
}

std::string EcXmlSerializationUtils::toXml(const EcLoggingConfiguration& obj, const std::string& token) {
  EcXml::Writer w;
  w.open(token);
  for (const auto& [name, factory] : obj.sharedSinkFactories)
    w.empty("sinkFactory", {{"name", name}, {"token", factory ? factory->token() : std::string()}});
  for (const auto& [name, logger] : obj.loggers) {
    w.open("logger", {{"name", name}, {"level", std::to_string(logger.level)}});
    for (const auto& sink : logger.sinks) w.empty("sink", {{"name", sink.name}});
    w.close();
  }
  w.close();
  return w.text();
}

std::error_code EcXmlSerializationUtils::toXml(const EcSystemControlExecutive& obj, const std::string& token,
                                               const std::string& version, std::string& text) {
  EcXml::Writer w;
  const EcStatedSystem& stated = obj.statedSystem();
  w.open(token, {{"version", version}});
  w.open("statedSystem", {{"oneCountSetting", std::to_string(stated.oneCountSetting())}});
  for (std::uint32_t i = 0; i < stated.count(); ++i) {
    const EcIndividualManipulator& m = *stated.manipulator(static_cast<std::int32_t>(i));
    w.open("manipulator", {{"index", std::to_string(i)}, {"name", m.name()}});
    writeLink(w, EcIndividualManipulator::kBaseLinkIndex, *m.link(EcIndividualManipulator::kBaseLinkIndex));
    for (std::uint32_t l = 0; l < m.jointCount(); ++l)
      writeLink(w, static_cast<std::int32_t>(l), *m.link(static_cast<std::int32_t>(l)));
    w.close();
  }
  w.open("attachmentMap");
  for (std::uint32_t i = 0; i < stated.count(); ++i) {
    const auto node = stated.attachmentMap().node(static_cast<std::int32_t>(i));
    if (!node || node->parentIndex < 0) continue;
    w.empty("attachment", {{"child", std::to_string(i)},
                           {"parent", std::to_string(node->parentIndex)},
                           {"link", std::to_string(node->parentLinkIndex)},
                           {"label", node->parentLinkLabel},
                           {"relativeTransform", transform(node->relativeTransform)}});
  }
  w.close();
  const EcManipulatorSystemState& s = stated.currentState();
  w.open("systemState", {{"time", EcXml::number(s.time)}});
  for (std::size_t i = 0; i < s.positionStates.size(); ++i) {
    Attrs a{{"index", std::to_string(i)},
            {"jointPositions", list(s.positionStates[i].jointPositions)},
            {"placement", transform(s.positionStates[i].coordSysXForm)}};
    if (i < s.velocityStates.size()) {
      a.emplace_back("jointVelocities", list(s.velocityStates[i].jointVelocities));
      a.emplace_back("baseVelocity", twist(s.velocityStates[i].baseVelocity));
    }
    if (i < s.accelerationStates.size()) {
      a.emplace_back("jointAccelerations", list(s.accelerationStates[i].jointAccelerations));
      a.emplace_back("baseAcceleration", twist(s.accelerationStates[i].baseAcceleration));
    }
    w.empty("manipulatorState", a);
  }
  w.close();
  w.close();  // statedSystem
  const EcPositionControlSystem& pcs = obj.positionControlSystem();
  w.open("positionControlSystem",
         {{"timeStep", EcXml::number(pcs.timeStep)}, {"fallbackFlag", pcs.fallbackFlag ? "1" : "0"}});
  for (std::uint32_t i = 0; i < stated.count(); ++i) {
    const EcPositionController* c = pcs.controller(static_cast<std::int32_t>(i));
    if (c == nullptr) continue;
    w.open("positionController", {{"index", std::to_string(i)},
                                  {"active", c->active ? "1" : "0"},
                                  {"timeStep", EcXml::number(c->timeStep)},
                                  {"jointPositions", list(c->positionState.jointPositions)},
                                  {"activeEndEffectorSet", std::to_string(c->velocityController.activeEndEffectorSet)},
                                  {"controlMode", std::to_string(c->velocityController.controlMode)}});
    for (const EcEndEffectorPlacement& p : c->desiredPlacement.placements)
      w.empty("desiredPlacement", {{"joints", list(p.joints)}});
    for (const EcControlDescription& d : c->controlDescriptions)
      w.empty("controlDescription", {{"velocityLimits", list(d.parameters.velocityLimits)},
                                     {"accelerationLimits", list(d.parameters.accelerationLimits)},
                                     {"decelerationLimits", list(d.parameters.decelerationLimits)}});
    w.close();
  }
  w.close();
  w.close();
  if (!w.ok()) return Errc::INVALID_CONTENT_ERROR;
  text = w.text();
  return {};
}

std::error_code EcXmlSerializationUtils::writeToFile(const std::string& path, const std::string& token,
                                                     const std::string& version, const EcSystemControlExecutive& obj) {
  if (isCompressedName(path)) {
    if (auto logger = EcLogging::defaultLogger())
      logger->error(
          "EcXmlObjectSerialization: Could not open GZip output file stream for '{}'. This Actin build doesn't "
          "support compression.",
          path);
    return Errc::COMPRESSION_NOT_SUPPORTED;
  }
  std::string text;
  if (const std::error_code ec = toXml(obj, token, version, text)) return ec;
  return EcXml::writeFileAtomically(path, text);
}
