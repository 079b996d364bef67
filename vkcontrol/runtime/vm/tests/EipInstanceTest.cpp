// EtherNet/IP instances of a program against the stand-in adapter process:
// the configuration hash, the segment names, the data descriptor's rules
// (overlaps, limits, bits), the read and write methods with their ranges and
// type rules, struct reads and writes, clear, close, and the change counter
// that every write moves.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "exceptions/ScriptExceptions.h"
#include "testsupport/TestEnvironment.h"
#include "vkcontrol/runtime/vm/EIPProgramEnvironment.h"
#include "vkcontrol/runtime/vm/StructValue.h"
#include "vkcontrol/runtime/vm/ValuePrinting.h"
#include "vkcontrol/runtime/vm/tests/ScriptServicesTestSupport.h"
#include "vkcontrol/runtime/vm/tests/WorkerPoolTestSupport.h"

namespace {

namespace rex = runtime_exception;
using runtime::ValueStack;
using Push = std::function<void(ValueStack&)>;

// The lengths cover the cases of a hash that works in four-byte blocks: 1 to 3 characters are a
// tail alone, 4 are one whole block, 5 are a block and one byte, and the 14 of eip_instance_1 are
// three blocks and two bytes. The value is also the handle by which the tests below address an
// instance, so a changed hash changes the handles too.
TEST(EipHashTest, ThirtyTwoBitMurmurHashWithTheLibrarySeed) {
  const struct {
    const char* text;
    std::uint32_t hash;
  } cases[] = {{"", 3990065800u},      {"a", 2167009006u},    {"ab", 2805137849u}, {"abc", 3350977461u},
               {"abcd", 804720481u}, {"eip_instance_1", 2056114919u}, {"12345", 2302150736u}};
  for (const auto& c : cases) EXPECT_EQ(runtime::eipConfigurationHash(c.text), c.hash) << c.text;
}

// Drives the instance methods the way a script call does: arguments and instance go on a task's
// stack, the executor runs, and the result is read from the top. The helpers return the text of
// the exception, so a test compares one string for success and failure alike.
struct EipFixture : ::testing::Test {
  pooltest::PoolProgram p;
  // The cast is to a reference, so a program with another kind of environment fails with
  // std::bad_cast instead of giving a null pointer.
  runtime::EIPProgramEnvironment& environment() {
    return dynamic_cast<runtime::EIPProgramEnvironment&>(p.program.eipEnvironment());
  }
  // Must stay below p: members are constructed in declaration order, and the task takes p.program
  // in its constructor.
  servicestest::TaskStack task{p.program};

  // method(arguments...) on the instance of `hash`; the result's text form.
  std::string run(std::uint32_t hash, const std::string& method, std::int32_t n, const Push& push = {}) {
    // The default push is an empty std::function, and calling that would throw
    // std::bad_function_call; the test lets methods without arguments, such as clear and close,
    // leave it out.
    task.frame({method}, n, [&](ValueStack& s) { if (push) push(s); },
               [&](ValueStack& s) { runtime::EIPProgramEnvironment::pushInstanceValue(s, hash); });
    runtime::EIPHandlerMethodExecutor::task(task.stack(), p.program);
    return runtime::streamForm(task.stack().fromTop(0));
  }
  std::string failure(std::uint32_t hash, const std::string& method, std::int32_t n, const Push& push = {}) {
    return vktest::thrownText<std::exception>([&] { run(hash, method, n, push); });
  }
  // define_<kind>(offset, [size,] name)
  std::string define(std::uint32_t hash, const std::string& kind, std::int32_t offset, const std::string& name,
                     std::int32_t size = -1) {
    // A negative size means that no size argument is passed at all. Zero is still passed, so that
    // the refusal of an empty array can be reached.
    const std::int32_t n = size < 0 ? 2 : 3;
    auto push = [=](ValueStack& s) {
      // Arguments are pushed last first, which leaves the offset, the first one, on top of the
      // stack.
      s.pushString(name);
      if (size >= 0) s.pushInt(size);
      s.pushInt(offset);
    };
    return vktest::thrownText<std::exception>([&] { run(hash, "define_" + kind, n, push); });
  }
  std::string defineBit(std::uint32_t hash, std::int32_t offset, std::int32_t bit, const std::string& name,
                        std::int32_t width = -1) {
    // Without a width the call has three arguments and the field is one byte wide; the rules test
    // shows this when bit 8 is refused by default but accepted with width 2.
    const std::int32_t n = width < 0 ? 3 : 4;
    auto push = [=](ValueStack& s) {
      // The optional width is the last argument, so it is pushed before the others and lies
      // deepest.
      if (width >= 0) s.pushInt(width);
      s.pushString(name);
      s.pushInt(bit);
      s.pushInt(offset);
    };
    return vktest::thrownText<std::exception>([&] { run(hash, "define_bit", n, push); });
  }
};

// The text that thrownText gives when the call returns normally; comparing with it makes an
// unexpected exception show its message in the failure.
constexpr const char* OK = "<no exception>";

// Most refusals here break two rules at once, which fixes the order of the checks as well as the
// rules. A caller sees the first message only, so reordering the checks changes what scripts
// report.
TEST_F(EipFixture, TheDataDescriptorRefusesOverlapsSizesAndBadBits) {
  const std::string name = servicestest::uniqueSegmentName("eip_rules");
  const std::uint32_t h = environment().createInstance(name, 6, 0);
  EXPECT_EQ(h, runtime::eipConfigurationHash(name));
  // These two fill the six bytes: a takes 0 and 1, b takes 2 to 5. Every later definition on this
  // instance therefore meets a taken byte.
  EXPECT_EQ(define(h, "uint16", 0, "a"), OK);
  EXPECT_EQ(define(h, "int32", 2, "b"), OK);
  // The overlap is found before the size.
  EXPECT_EQ(define(h, "float32", 3, "c"), "Offset error in EIP data descriptor. Offset conflict at 3");
  // Starting exactly where b starts gives the duplicate text, while starting inside it, as at 5
  // below, gives the conflict text. There the name a is taken too, but the offset is reported
  // first.
  EXPECT_EQ(define(h, "uint8", 2, "c"), "Offset error in EIP data descriptor. Duplicate offset definition at offset: 2");
  EXPECT_EQ(define(h, "uint8", 5, "a"), "Offset error in EIP data descriptor. Offset conflict at 5");
  // Offset 0 is already taken by a, yet the zero size is what gets reported.
  EXPECT_EQ(define(h, "uint8_array", 0, "z", 0), "Unexpected EIP error encountered. The size of the EIP array 'z' can't be zero");

  // A second instance with free bytes, since the size, name and bit rules can't be reached where
  // an overlap is found first.
  const std::uint32_t f = environment().createInstance(servicestest::uniqueSegmentName("eip_fresh"), 6, 0);
  EXPECT_EQ(define(f, "int32", 4, "x"),
            "Offset error in EIP data descriptor. Exceeds max size: Offset (4) + Data size (4) > max size(6)");
  // The last byte is usable: 5 + 1 equals the size 6, and a definition is refused only beyond
  // that.
  EXPECT_EQ(define(f, "uint8", 5, "x"), OK);
  // A free range under a taken name.
  EXPECT_EQ(define(f, "uint8", 0, "x"), "Duplicate name definition in EIP data descriptor for name 'x'.");
  // Bits are checked against bits only.
  EXPECT_EQ(defineBit(f, 5, 3, "bit_on_x"), OK);
  const std::string invalid = "Invalid bit definition: Ensure number (0-31) fits within width (1, 2, or 4 bytes).";
  // One byte holds bits 0 to 7. Bit 8 needs the two-byte field of the next call, which then
  // occupies offsets 0 and 1.
  EXPECT_EQ(defineBit(f, 0, 8, "b8"), invalid);
  EXPECT_EQ(defineBit(f, 0, 8, "b8", 2), OK);
  // Bit 31 would need four bytes; a width of 3 is not among the permitted ones.
  EXPECT_EQ(defineBit(f, 0, 31, "b31", 3), invalid);
  EXPECT_EQ(defineBit(f, 2, 0, "b0"), OK);
  // Bits may share an offset as long as the width agrees and the bit is new. The explicit width 1
  // matches the default used for b0; the next two calls break one condition each.
  EXPECT_EQ(defineBit(f, 2, 1, "b1", 1), OK);
  EXPECT_EQ(defineBit(f, 2, 2, "b2", 2),
            "Offset error in EIP data descriptor. Mismatch in bitfield width, existing width 1, new width 2.");
  EXPECT_EQ(defineBit(f, 2, 1, "again", 1), "Offset error in EIP data descriptor. Duplicate definition for bit 1.");
  // Offset 1 is the second byte of the two-byte field at 0, so bits overlap each other by bytes
  // and not just by equal offsets.
  EXPECT_EQ(defineBit(f, 1, 0, "over"), "Offset error in EIP data descriptor. Offset conflict at 1");
  EXPECT_EQ(defineBit(f, 6, 0, "end"),
            "Offset error in EIP data descriptor. Exceeds max size: Offset (6) + Data size (1) > max size(6)");
  // Bit numbers are taken modulo 256: 264 is bit 8.
  EXPECT_EQ(defineBit(f, 3, 264, "wrapped"), invalid);
}

TEST_F(EipFixture, SegmentNamesAndConfigurationsAreChecked) {
  const std::string generic = "Unexpected EIP error encountered. ";
  // The name with a NUL is built with an explicit length of 5, because construction from the bare
  // literal would stop at the NUL and leave a valid name. The long name has 251 characters, one
  // more than the limit.
  const struct {
    std::string name;
    const char* text;
  } refused[] = {
      {"", "The EIP configuration name is empty"},
      {"a/b", "The EIP configuration name must not contain '/'"},
      {"/lead", "The EIP configuration name must not contain '/'"},
      {std::string("nul\0x", 5), "The EIP configuration name must not contain control characters"},
      {"line\nfeed", "The EIP configuration name must not contain control characters"},
      {std::string(251, 'n'), "The EIP configuration name exceeds 250 characters"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(vktest::thrownText<rex::eipGenericErrorException>([&] { environment().createInstance(c.name, 4, 0); }),
              generic + c.text);
  }
  const std::string name = servicestest::uniqueSegmentName("eip_config");
  const std::uint32_t h = environment().createInstance(name, 8, 1);
  // The same configuration twice, also with another size.
  EXPECT_EQ(vktest::thrownText<rex::eipDuplicateDeviceConfigurationException>(
                [&] { environment().createInstance(name, 8, 1); }),
            "EIP instance with the configuration '" + name + "' already exists.");
  // The instance is still open, but the differing size is reported before the duplicate.
  EXPECT_EQ(vktest::thrownText<rex::eipGenericErrorException>([&] { environment().createInstance(name, 9, 1); }),
            generic + "Shared memory has size 8 which does not match requested size 9");
  // Closing reports whether there was an instance to close, so the second call returns false. The
  // name is then free again and gives the same hash as before.
  EXPECT_TRUE(environment().closeInstance(h));
  EXPECT_FALSE(environment().closeInstance(h));
  EXPECT_EQ(environment().createInstance(name, 8, 1), h);
  ValueStack value("V", nullptr, 64, false);
  runtime::EIPProgramEnvironment::pushInstanceValue(value, h);
  EXPECT_EQ(runtime::streamForm(value.fromTop(0)), "{EIP Instance with hash '" + std::to_string(h) + "'}");
  environment().reset();
  EXPECT_EQ(environment().instanceCount(), 0u);
}

// Mode 0, the last argument of createInstance, makes a reader: the adapter supplies the bytes, and
// write and clear are refused.
TEST_F(EipFixture, AReaderSeesWhatTheAdapterWrites) {
  const std::string name = servicestest::uniqueSegmentName("eip_reader");
  const std::uint32_t h = environment().createInstance(name, 40, 0);
  servicestest::AdapterProcess adapter(name, 40, 0);
  // The variables are packed without gaps, so i16, i32 and others lie at odd offsets and have to
  // be read without relying on alignment. The last field, flag, ends at byte 32 of 40.
  ASSERT_EQ(define(h, "uint8", 0, "u8"), OK);
  ASSERT_EQ(define(h, "int16", 1, "i16"), OK);
  ASSERT_EQ(define(h, "uint16", 3, "u16"), OK);
  ASSERT_EQ(define(h, "int32", 5, "i32"), OK);
  ASSERT_EQ(define(h, "float32", 9, "f32"), OK);
  ASSERT_EQ(define(h, "float64", 13, "f64"), OK);
  ASSERT_EQ(define(h, "string", 21, "text", 4), OK);
  ASSERT_EQ(define(h, "int16_array", 25, "arr", 3), OK);
  ASSERT_EQ(defineBit(h, 31, 9, "flag", 2), OK);
  // 0xfe, -2, 65534, -100000, 1.5f, -0.25, "ab", [-1, 2, 300], bit 9 set.
  ASSERT_EQ(adapter.command("write 0 fefefffeff6079feff0000c03f000000000000d0bf61620000ffff02002c01"), "ok");
  // The flag's two bytes are 00 and 02 with the low byte first, which makes 0x0200, bit 9.
  ASSERT_EQ(adapter.command("write 31 0002"), "ok");
  const struct {
    const char* variable;
    const char* value;
  } cases[] = {{"u8", "254"},     {"i16", "-2"},   {"u16", "65534"}, {"i32", "-100000"},     {"f32", "1.5"},
               {"f64", "-0.25"},  {"text", "ab"},  {"arr", "[-1,2,300]"}, {"flag", "True"}};
  // The text variable has four bytes but reads as two characters: the zero bytes after ab are not
  // part of the value.
  for (const auto& c : cases) {
    EXPECT_EQ(run(h, "read", 1, [&](ValueStack& s) { s.pushString(c.variable); }), c.value) << c.variable;
  }
  // A list of names reads as a struct in list order, repeats included.
  run(h, "read", 1, [](ValueStack& s) {
    s.pushString("u8");
    s.pushString("flag");
    s.pushString("u8");
    // Folds the three strings just pushed, the first of them at size - 3, into one list, so read
    // still gets a single argument.
    s.makeList(3, 3, s.at(s.size() - 3));
  });
  const runtime::struct_val r = runtime::struct_val::of(task.stack().fromTop(0));
  ASSERT_EQ(r.memberCount(), 3u);
  EXPECT_EQ(r.memberName(0), "u8");
  EXPECT_EQ(r.memberName(1), "flag");
  EXPECT_EQ(runtime::streamForm(r.memberRef(2)), "254");

  EXPECT_EQ(failure(h, "read", 1, [](ValueStack& s) { s.pushString("nothing"); }),
            "EIP data descriptor not found for the name 'nothing'.");
  EXPECT_EQ(failure(h, "read", 1, [](ValueStack& s) { s.pushInt(1); }),
            "Type error: left-hand side of the expression expected type 'String or List of strings' but found 'Int'");
  // The argument is an Int, yet the mode is what gets reported.
  EXPECT_EQ(failure(h, "write", 1, [](ValueStack& s) { s.pushInt(1); }),
            "Mode error in EIP instance. Not in 'write' mode.");
  EXPECT_EQ(failure(h, "clear", 0), "Mode error in EIP instance. Not in 'clear' mode.");
  EXPECT_EQ(failure(h, "read", 2,
                    [](ValueStack& s) {
                      s.pushString("u8");
                      s.pushString("u8");
                    }),
            "Type error: read takes exactly 1 argument(s) (2 given)");
  EXPECT_EQ(failure(h, "nosuch", 0), "Method 'nosuch' not defined for that object.");
}

// Mode 1 makes a writer: write and clear work, and read is refused. The adapter's view of the
// segment shows the bytes and the counter.
TEST_F(EipFixture, AWriterChecksRangesAndEveryWriteMovesTheCounter) {
  const std::string name = servicestest::uniqueSegmentName("eip_writer");
  const std::uint32_t h = environment().createInstance(name, 24, 1);
  servicestest::AdapterProcess adapter(name, 24, 1);
  ASSERT_EQ(define(h, "uint8", 0, "u8"), OK);
  ASSERT_EQ(define(h, "int16", 1, "i16"), OK);
  ASSERT_EQ(define(h, "int32", 3, "i32"), OK);
  ASSERT_EQ(define(h, "float32", 7, "f32"), OK);
  ASSERT_EQ(define(h, "uint8_array", 11, "arr", 4), OK);
  ASSERT_EQ(define(h, "string", 15, "text", 4), OK);
  ASSERT_EQ(defineBit(h, 19, 3, "flag"), OK);
  const auto write = [&](const std::string& variable, const Push& value) {
    return vktest::thrownText<std::exception>([&] {
      // The value is pushed first and the name last, so the name is the first argument.
      run(h, "write", 2, [&](ValueStack& s) {
        value(s);
        s.pushString(variable);
      });
    });
  };
  // Taken from the segment instead of assuming zero; the checks below are relative to it.
  std::uint32_t counter = adapter.counter();
  // The fraction is cut off before the range check: 255.9 becomes 255, byte ff, while 256 is
  // refused. In the same way -32768.5 becomes -32768 and fits an int16.
  EXPECT_EQ(write("u8", [](ValueStack& s) { s.pushFloat(255.9); }), OK);
  EXPECT_EQ(adapter.counter(), ++counter);
  EXPECT_EQ(adapter.command("read 0 1"), "ok ff");
  const std::string range = "Runtime error: Function 'EIP handler write' argument '";
  EXPECT_EQ(write("u8", [](ValueStack& s) { s.pushInt(256); }), range + "u8' out of range with value: '256'");
  EXPECT_EQ(write("i16", [](ValueStack& s) { s.pushFloat(-32768.5); }), OK);
  EXPECT_EQ(write("i16", [](ValueStack& s) { s.pushInt(32768); }), range + "i16' out of range with value: '32768'");
  // A Float becomes an integer only when its truncation fits.
  EXPECT_EQ(write("i32", [](ValueStack& s) { s.pushFloat(1e20); }),
            range + "i32' out of range with value: '100000000000000000000.000000'");
  // rfind from position 0 matches a prefix only, which leaves out the printed NaN, whose spelling
  // depends on the C library.
  EXPECT_EQ(write("i32", [](ValueStack& s) { s.pushFloat(std::nan("")); }).rfind(range + "i32'", 0), 0u);
  EXPECT_EQ(write("i32", [](ValueStack& s) { s.pushInt(-7); }), OK);
  // 1e39 is a finite double but lies above the largest float, about 3.4e38.
  EXPECT_EQ(write("f32", [](ValueStack& s) { s.pushFloat(1e39); }),
            range + "f32' out of range with value: '" + std::to_string(1e39) + "'");
  EXPECT_EQ(write("i16", [](ValueStack& s) { s.pushBool(true); }), "write error in EIP instance. Bit data expected.");
  EXPECT_EQ(write("text", [](ValueStack& s) { s.pushInt(1); }), "write error in EIP instance. Numeric data expected.");
  EXPECT_EQ(write("flag", [](ValueStack& s) { s.pushInt(1); }), OK);
  // Six characters go into four bytes: the text is cut to abcd, with no terminating zero and no
  // error.
  EXPECT_EQ(write("text", [](ValueStack& s) { s.pushString("abcdef"); }), OK);
  // An array is checked whole before anything is written.
  EXPECT_EQ(write("arr", [](ValueStack& s) { s.pushIntList({1, 2, 3}); }), "Type error: List is not of size 4");
  // The third element, 300, doesn't fit a uint8. The counter check below shows that no write took
  // place for the 1 and 2 before it.
  EXPECT_EQ(write("arr", [](ValueStack& s) { s.pushIntList({1, 2, 300, 4}); }),
            "Runtime error: Function 'EIP handler write array' argument 'arr' out of range with value: '300'");
  EXPECT_EQ(write("arr", [](ValueStack& s) { s.pushIntList({9, 8, 7, 6}); }), OK);
  // Refused writes don't count; an array or a text moves the counter once, whatever its length.
  counter += 5;  // i16, i32, flag, text, arr
  EXPECT_EQ(adapter.counter(), counter);
  // In order: ff, then 0080 for -32768, f9ffffff for -7, four zero bytes for f32, whose one write
  // was refused, 09080706, abcd, and 08 for bit 3 of the flag.
  EXPECT_EQ(adapter.command("read 0 20"), "ok ff0080f9ffffff00000000090807066162636408");

  // A struct writes its members in order; a failing member leaves the ones
  // before it written.
  EXPECT_EQ(vktest::thrownText<std::exception>([&] {
              run(h, "write", 1, [&](ValueStack& s) {
                auto& ids = p.program.getIdentifiers();
                s.pushStruct(2, &ids);
                s.pushInt(17);
                s.pushInt(-1);
                // With both values pushed, the struct entry lies two below the top. The members
                // get their names before finalizeStruct closes the struct.
                runtime::struct_val st = runtime::struct_val::of(s.refFromTop(2));
                st.getMember(0).setNameIndex(ids.intern("u8"));
                st.getMember(1).setNameIndex(ids.intern("u8x"));
                s.finalizeStruct();
              });
            }),
            "EIP data descriptor not found for the name 'u8x'.");
  // 17 is 0x11: u8 was written before u8x failed, and the counter moved by that one write.
  EXPECT_EQ(adapter.command("read 0 1"), "ok 11");
  EXPECT_EQ(adapter.counter(), counter + 1);

  // clear zeroes the data and leaves the counter.
  run(h, "clear", 0);
  EXPECT_EQ(task.stack().fromTop(0).kind, runtime::ValueKind::None);
  EXPECT_EQ(adapter.command("read 0 20"), "ok 0000000000000000000000000000000000000000");
  EXPECT_EQ(adapter.counter(), counter + 1);
  EXPECT_EQ(failure(h, "read", 1, [](ValueStack& s) { s.pushString("u8"); }),
            "Mode error in EIP instance. Not in 'read' mode.");

  // After close every method fails, close included.
  run(h, "close", 0);
  EXPECT_EQ(task.stack().fromTop(0).kind, runtime::ValueKind::None);
  const std::string closed = "EIP instance with the hash '" + std::to_string(h) + "' was closed.";
  EXPECT_EQ(failure(h, "close", 0), closed);
  EXPECT_EQ(write("u8", [](ValueStack& s) { s.pushInt(1); }), closed);
  // Byte 23 is free and inside the segment, so the closed state is the sole reason for the
  // refusal.
  EXPECT_EQ(define(h, "uint8", 23, "late"), closed);
}

// Two script threads define variables on one instance while a third writes
// one of them: the definitions take turns with each other and with the
// access under the instance's mutex (a data race here is what the thread
// sanitizer run of this test looks for).
TEST_F(EipFixture, DefinitionsOfTwoScriptThreadsTakeTurnsWithAccess) {
  // 400 bytes for the two defining threads and one more, at offset 400, for the probe.
  const std::uint32_t h = environment().createInstance(servicestest::uniqueSegmentName("eip_threads"), 401, 1);
  const std::shared_ptr<runtime::EIPSharedMemoryInstance> instance = environment().getInstance(h);
  // Defined before the writer starts, so the name exists at its first write; an exception leaving
  // a thread function would end the process.
  instance->defineScalar(runtime::eip_type::UINT8, 400, "probe");
  std::atomic<bool> defining{true};
  std::thread writer([&] {
    const std::uint8_t one = 1;
    while (defining.load()) instance->write("probe", &one, 1);
  });
  std::vector<std::thread> definers;
  for (std::uint32_t t = 0; t < 2; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    definers.emplace_back([&, t] {
      for (std::uint32_t i = 0; i < 200; ++i) {
        // Thread 0 takes offsets 0 to 199 and thread 1 takes 200 to 399, so no definition can be
        // refused as an overlap, and name and offset carry the same number.
        instance->defineScalar(runtime::eip_type::UINT8, t * 200 + i, "v" + std::to_string(t * 200 + i));
      }
    });
  }
  // The definers are joined first and the flag is cleared before the writer is joined; joining the
  // writer earlier would wait forever.
  for (std::thread& d : definers) d.join();
  defining = false;
  writer.join();
  utility::AutoLock lock(instance->mutex());
  for (std::uint32_t k = 0; k < 400; ++k) {
    const auto d = instance->findDefinition("v" + std::to_string(k));
    ASSERT_TRUE(d.has_value()) << k;
    EXPECT_EQ(d->offset, k);
  }
}

}  // namespace
