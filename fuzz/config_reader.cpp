// The configuration reader on arbitrary file text, then every getter on every
// key it holds.
//
// Promises checked: a format error is a std::runtime_error out of the
// constructor; getters with a default never throw (getDoubleMatrix throws
// only std::runtime_error for a malformed matrix), and when they clear the
// success flag they return the default, and a list read returns a list of
// the default's length; strict getters throw only std::runtime_error.
// fuzz-deps: configuration utility

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "vkcontrol/configuration/ConfigReader.h"

namespace {

template <class F>
void strict(F&& f) {
  try {
    f();
  } catch (const std::runtime_error&) {
  }
}

void readEverything(ConfigReader& reader, const std::string& s, const std::string& k) {
  reader.resetSuccess();
  const int32_t i = reader.getInt(s, k, -7);
  FUZZ_CHECK(reader.succeeded() || i == -7);
  reader.resetSuccess();
  const uint32_t u = reader.getUnsigned(s, k, 77u);
  FUZZ_CHECK(reader.succeeded() || u == 77u);
  reader.resetSuccess();
  const float f = reader.getFloat(s, k, 1.5f);
  FUZZ_CHECK(reader.succeeded() || f == 1.5f);
  reader.resetSuccess();
  const double d = reader.getDouble(s, k, 2.5);
  FUZZ_CHECK(reader.succeeded() || d == 2.5);
  (void)reader.getValue<std::string>(s, k, "default");

  const std::vector<double> defD{1, 2, 3, 4, 5, 6};
  reader.resetSuccess();
  const std::vector<double> vd = reader.getDoubleArray(s, k, defD);
  FUZZ_CHECK(vd.size() == defD.size());
  FUZZ_CHECK(reader.succeeded() || vd == defD);

  const std::vector<int32_t> defI{9, 8, 7};
  reader.resetSuccess();
  const std::vector<int32_t> vi = reader.getIntArray(s, k, defI);
  FUZZ_CHECK(vi.size() == defI.size());
  FUZZ_CHECK(reader.succeeded() || vi == defI);

  const std::vector<uint32_t> defU{1, 2};
  reader.resetSuccess();
  const std::vector<uint32_t> vu = reader.getUnsignedArray(s, k, defU);
  FUZZ_CHECK(vu.size() == defU.size());
  FUZZ_CHECK(reader.succeeded() || vu == defU);

  const std::vector<std::string> defS{"a", "b", "c", "d"};
  reader.resetSuccess();
  const std::vector<std::string> vs = reader.getStringArray(s, k, defS);
  FUZZ_CHECK(vs.size() == defS.size());
  FUZZ_CHECK(reader.succeeded() || vs == defS);

  strict([&] { (void)reader.getDoubleMatrix(s, k); });
  strict([&] { (void)reader.requireDouble(s, k); });
  strict([&] { (void)reader.getUnsigned(s, k); });
  strict([&] { (void)reader.getUnsignedShort(s, k); });
  strict([&] { (void)reader.getFloat(s, k); });
  strict([&] { (void)reader.getBool(s, k); });
  strict([&] { (void)reader.getFloatArray(s, k); });
  strict([&] {
    const std::vector<int32_t> v = reader.getIntArray(s, k, 6u);
    FUZZ_CHECK(v.size() == 6);
  });
  strict([&] {
    const auto m = reader.getFloatMatrix(s, k);
    for (const auto& row : m) FUZZ_CHECK(row.size() == m.front().size());
  });
  strict([&] { (void)reader.getUnsignedAlternative(s, k, "Other", k); });
  strict([&] { (void)reader.getArray<double>(s, k, 0); });
  strict([&] {
    const auto m = reader.getMatrix<double>(s, k, 2, 3);
    FUZZ_CHECK(m.size() == 2);
    for (const auto& row : m) FUZZ_CHECK(row.size() == 3);
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::writeFile("fuzz.conf", data, size);
  std::unique_ptr<ConfigReader> reader;
  try {
    reader = std::make_unique<ConfigReader>(path, true);
  } catch (const std::runtime_error&) {
    return 0;
  }
  FUZZ_CHECK(reader->succeeded());
  // Copy the names first: reads of missing pairs may insert into the map.
  std::vector<std::pair<std::string, std::string>> keys;
  for (const auto& [section, entries] : reader->sections)
    for (const auto& entry : entries) keys.emplace_back(section, entry.first);
  for (const auto& [section, key] : keys) {
    FUZZ_CHECK(reader->hasKey(section, key));
    readEverything(*reader, section, key);
  }
  readEverything(*reader, "NoSuchSection", "noSuchKey");
  return 0;
}
