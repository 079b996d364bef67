// The XML-RPC client of scripts against real peers: Python's xmlrpc.server
// over HTTP and xmlrpc-c's packet-stream server; the value tables both
// ways, faults, retries, the refused schemes, the URL defaults, the close
// of an instance and its handle afterwards, parallel calls on one client,
// and a method call through the dispatcher on the pool's workers.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "exceptions/ScriptExceptions.h"
#include "testsupport/TestEnvironment.h"
#include "utility/Log.h"
#include "math/MatrixMN.h"
#include "vkcontrol/runtime/vm/ListValue.h"
#include "vkcontrol/runtime/vm/StructValue.h"
#include "vkcontrol/runtime/vm/TaskFunctionDispatcher.h"
#include "vkcontrol/runtime/vm/TextTables.h"
#include "vkcontrol/runtime/vm/ValuePrinting.h"
#include "vkcontrol/runtime/vm/XMLRPCClient.h"
#include "vkcontrol/runtime/vm/XMLRPCInstanceRegistry.h"
#include "vkcontrol/runtime/vm/XMLRPCValues.h"
#include "vkcontrol/runtime/vm/tests/ScriptServicesTestSupport.h"
#include "vkcontrol/runtime/vm/tests/WorkerPoolTestSupport.h"

namespace {

namespace rex = runtime_exception;
using runtime::ValueStack;

struct XmlRpcFixture : ::testing::Test {
  pooltest::PoolProgram p;
  ValueStack stack{"CALLS", &p.strings, 0x40000, false};
  runtime::IdentifierList& identifiers() { return p.program.getIdentifiers(); }

  // The top value's text form, popped.
  std::string result() {
    std::string text = runtime::streamForm(stack.fromTop(0));
    stack.pop();
    return text;
  }
  // Calls method with the arguments that push(stack) leaves (the first
  // argument on top) and returns the result's text form.
  template <class Push>
  std::string call(net::XMLRPCClient& client, const std::string& method, std::int32_t count, Push push) {
    push(stack);
    client.call(method, stack, count, identifiers());
    return result();
  }
  std::string call(net::XMLRPCClient& client, const std::string& method) {
    return call(client, method, 0, [](ValueStack&) {});
  }
  template <class Push>
  std::string failure(net::XMLRPCClient& client, const std::string& method, std::int32_t count, Push push) {
    return vktest::thrownText<runtime::RuntimeException>([&] { call(client, method, count, push); });
  }
};

// A struct of the given members, all Ints unless the name starts with 's'.
void pushStruct(ValueStack& s, runtime::IdentifierList& ids, const std::vector<std::string>& names) {
  s.pushStruct(static_cast<std::uint32_t>(names.size()), &ids);
  const std::uint32_t header = s.size() - 1;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i][0] == 's') {
      s.pushString("text");
    } else {
      s.pushInt(static_cast<std::int32_t>(i));
    }
    runtime::struct_val::of(s.refAt(header)).getMember(static_cast<std::uint32_t>(i)).setNameIndex(ids.intern(names[i]));
  }
  s.finalizeStruct();
}

TEST(XmlRpcUrlTest, SchemeHostAndPortWithTheirDefaults) {
  const struct {
    const char* url;
    const char* scheme;
    const char* host;
    std::uint32_t port;
  } cases[] = {
      {"http://127.0.0.1/RPC2", "http", "127.0.0.1", 80},
      {"HTTP://LocalHost:81/x", "http", "localhost", 81},
      {"https://h", "https", "h", 443},
      {"127.0.0.1:9000", "", "127.0.0.1", 9000},
      {"robot", "", "robot", 8080},
      {"http://user:secret@h:8081/RPC2", "http", "h", 8081},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto e = net::XMLRPCClient::endpointOf(c.url);
    EXPECT_EQ(e.scheme, c.scheme);
    EXPECT_EQ(e.host, c.host);
    EXPECT_EQ(e.port, c.port);
  }
}

TEST(XmlRpcResponseScreenTest, MalformedSixtyFourBitIntegersNeverReachTheLibrary) {
  const auto response = [](const std::string& value) {
    return "<?xml version=\"1.0\"?><methodResponse><params><param><value>" + value +
           "</value></param></params></methodResponse>";
  };
  const struct {
    std::string xml;
    bool refused;
  } cases[] = {
      {response("<int>12</int>"), false},   {response("<i8>-12</i8>"), false},
      {response("<i8> +12</i8>"), false},   {response("<i8/>"), false},
      {response("<i8>12a</i8>"), true},     {response("<ex:i8>a</ex:i8>"), true},
      {response("<i8 >12 </i8>"), true},    {response("<i8>&#49;2</i8>"), true},
      {response("<i8>1234567890123456789</i8>"), true},
      {response("<i8><x/></i8>"), true},    {std::string("<\0i\08\0>", 7), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(!runtime::refusedResponseReason(c.xml).empty(), c.refused) << c.xml;
  }
}

TEST(XmlRpcValuesTest, ResultsStopAddingMemberNamesAtTheLimit) {
  runtime::ConstantStringTable strings;
  runtime::IdentifierList identifiers;
  ValueStack stack("PARAM STACK", &strings, 8192, false);
  const std::int32_t known = identifiers.intern("known");
  while (identifiers.count() < runtime::MAX_IDENTIFIERS_FROM_RESULTS) {
    identifiers.intern("n" + std::to_string(identifiers.count()));
  }
  std::map<std::string, xmlrpc_c::value> members{{"known", xmlrpc_c::value_int(1)}};
  runtime::xmlrpcValueToScript(stack, xmlrpc_c::value_struct(members), identifiers);
  EXPECT_EQ(runtime::struct_val::of(stack.fromTop(0)).memberName(0), "known");
  EXPECT_EQ(runtime::struct_val::of(stack.fromTop(0)).getMember(0).nameIndex(), known);
  stack.pop(stack.size());
  members.emplace("brand_new", xmlrpc_c::value_int(2));
  EXPECT_EQ(vktest::thrownText<rex::xmlrpcKnownProblemException>(
                [&] { runtime::xmlrpcValueToScript(stack, xmlrpc_c::value_struct(members), identifiers); }),
            "XMLRPC: Failed with exception: the result names more struct members than the program may hold (10000)");
  EXPECT_EQ(identifiers.count(), runtime::MAX_IDENTIFIERS_FROM_RESULTS);
}

TEST(XmlRpcValuesTest, ListsOfEmptyListsBecomeTheEmptyMatrix) {
  runtime::ConstantStringTable strings;
  runtime::IdentifierList identifiers;
  ValueStack stack("PARAM STACK", &strings, 8192, false);
  const std::vector<xmlrpc_c::value> none;
  for (std::size_t rows : {1u, 2u}) {
    const std::vector<xmlrpc_c::value> result(rows, xmlrpc_c::value_array(none));
    runtime::xmlrpcValueToScript(stack, xmlrpc_c::value_array(result), identifiers);
    ASSERT_EQ(stack.size(), 1u) << rows;
    EXPECT_EQ(stack.fromTop(0).kind, runtime::ValueKind::Matrix) << rows;
    EXPECT_EQ(runtime::matrix_val::of(stack.fromTop(0)).elementCount(), 0u) << rows;
    stack.pop();
  }
  // A row with elements beside an empty one is a dimension error.
  const std::vector<xmlrpc_c::value> one{xmlrpc_c::value_int(1)};
  const std::vector<xmlrpc_c::value> mixed{xmlrpc_c::value_array(none), xmlrpc_c::value_array(one)};
  EXPECT_THROW(runtime::xmlrpcValueToScript(stack, xmlrpc_c::value_array(mixed), identifiers),
               rex::matrixAssignmentInvalidDimException);
}

TEST(XmlRpcUrlTest, RefusedSchemesAndAnUnreachablePacketStream) {
  utility::LogCapture log;
  // An HTTP client connects only when it calls: port 80 is only logged.
  net::XMLRPCClient http("http://admin:hunter2@127.0.0.1/RPC2", 0, 1000);
  EXPECT_EQ(http.kind(), net::XMLRPCClient::HTTP);
  EXPECT_TRUE(log.contains("XMLRPCClient - connecting to: 127.0.0.1:80"));
  EXPECT_TRUE(log.contains("XMLRPCClient - creating http transport"));
  EXPECT_FALSE(log.contains("hunter2"));

  EXPECT_EQ(vktest::thrownText<rex::compileErrorNotImplementedYetException>(
                [] { net::XMLRPCClient("https://127.0.0.1:1/", 0, 0); }),
            "Compile error: 'XMLRPC https' is not supported ");
  EXPECT_TRUE(log.contains("XMLRPCClient - HTTPS not implemented yet!"));
  EXPECT_EQ(vktest::thrownText<rex::rpcProtocolNotRecognizedException>([] { net::XMLRPCClient("ftp://h", 0, 0); }),
            "RPC: protocol not recognized: ftp");

  // A port nobody listens on.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const int port = ntohs(a.sin_port);
  const std::string url = "127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(vktest::thrownText<rex::socketCannotConnectException>([&] { net::XMLRPCClient(url, 0, 0); }),
            "Cannot connect to 127.0.0.1 on port " + std::to_string(port));
  ::close(s);
}

TEST_F(XmlRpcFixture, ScriptValuesArriveAsXmlRpcTypes) {
  servicestest::PythonXmlRpc server;
  net::XMLRPCClient client(server.url(), 0, 5000);
  // The arguments reach the server in the script's order.
  EXPECT_EQ(call(client, "echo", 2,
                 [](ValueStack& s) {
                   s.pushInt(2);
                   s.pushInt(1);
                 }),
            "[1,2]");
  EXPECT_EQ(call(client, "types", 7,
                 [&](ValueStack& s) {
                   s.pushPose(runtime::PoseValues{1, 2, 3, 0, 0, 0});
                   s.pushIntList({1, 2});
                   s.pushString("s");
                   s.pushConstString("c");
                   s.pushBool(true);
                   s.pushFloat(2.5);
                   s.pushInt(1);
                 }),
            "[int,float,bool,str,str,list,dict]");
  const struct {
    std::vector<std::string> members;
    const char* names;
  } structs[] = {
      // Six numbers travel as a pose, whatever their names.
      {{"a", "b", "c", "d", "e", "f"}, "[rx,ry,rz,x,y,z]"},
      {{"a", "b", "c", "d", "e"}, "[a,b,c,d,e]"},
      {{"a", "b", "c", "d", "e", "f", "g"}, "[a,b,c,d,e,f,g]"},
      {{"a", "b", "c", "d", "e", "s"}, "[a,b,c,d,e,s]"},
  };
  for (const auto& c : structs) {
    SCOPED_TRACE(c.names);
    EXPECT_EQ(call(client, "member_names", 1, [&](ValueStack& s) { pushStruct(s, identifiers(), c.members); }),
              c.names);
  }
}

TEST_F(XmlRpcFixture, ValuesThatCannotBeSentAreRefusedBeforeAnythingIsSent) {
  servicestest::PythonXmlRpc server;
  net::XMLRPCClient client(server.url(), 0, 5000);
  const std::string before = call(client, "posts");
  const struct {
    void (*push)(ValueStack&);
    const char* text;
  } cases[] = {
      {[](ValueStack& s) { s.pushFloat(std::numeric_limits<double>::infinity()); },
       "The floating point number limit has been exceeded."},
      {[](ValueStack& s) { s.pushFloat(std::nan("")); }, "The value of variable exceeds limit"},
      {[](ValueStack& s) { s.pushMatrix(math::MatrixMN(2, 2)); },
       "RPC: parameter type \"Matrix\" in controller not supported for making RPC"},
      {[](ValueStack& s) { s.pushNone(); }, "RPC: parameter type \"None\" in controller not supported for making RPC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(failure(client, "echo", 1, c.push), c.text);
    stack.pop(stack.size());
  }
  // Only the two "posts" calls reached the server.
  EXPECT_EQ(std::stoi(call(client, "posts")), std::stoi(before) + 1);
}

TEST_F(XmlRpcFixture, XmlRpcResultsBecomeScriptValues) {
  servicestest::PythonXmlRpc server;
  net::XMLRPCClient client(server.url(), 0, 5000);
  EXPECT_EQ(call(client, "first", 1, [](ValueStack& s) { s.pushInt(-7); }), "-7");
  EXPECT_EQ(call(client, "first", 1, [](ValueStack& s) { s.pushFloat(0.25); }), "0.25");
  EXPECT_EQ(call(client, "first", 1, [](ValueStack& s) { s.pushBool(false); }), "False");
  EXPECT_EQ(call(client, "first", 1, [](ValueStack& s) { s.pushString("hello"); }), "hello");
  EXPECT_EQ(call(client, "pose"), "p[1,2.5,3,0.1,0.2,0.3]");
  client.call("nil", stack, 0, identifiers());
  EXPECT_EQ(stack.fromTop(0).kind, runtime::ValueKind::None);
  stack.pop();
  client.call("empty", stack, 0, identifiers());
  EXPECT_EQ(stack.fromTop(0).kind, runtime::ValueKind::List);
  EXPECT_EQ(result(), "[]");
  EXPECT_EQ(call(client, "matrix"), "[1,2,3]\n[4.5,5,6]");
  client.call("matrix", stack, 0, identifiers());
  EXPECT_EQ(stack.fromTop(0).kind, runtime::ValueKind::Matrix);
  stack.pop();
  // A seventh member makes it a struct; members are ordered by name.
  client.call("pose7", stack, 0, identifiers());
  EXPECT_EQ(stack.fromTop(0).kind, runtime::ValueKind::Struct);
  stack.pop();
  client.call("unordered", stack, 0, identifiers());
  const runtime::struct_val s = runtime::struct_val::of(stack.fromTop(0));
  EXPECT_EQ(s.memberName(0), "a");
  EXPECT_EQ(s.memberName(1), "b");
  stack.pop();
  EXPECT_EQ(call(client, "a.b.c"), "abc");

  EXPECT_NE(failure(client, "mixed", 0, [](ValueStack&) {}), "<no exception>");
  stack.pop(stack.size());
  EXPECT_EQ(failure(client, "date", 0, [](ValueStack&) {}),
            "RPC: return type \"" + runtime::xmlrpcTypeName(xmlrpc_c::value::TYPE_DATETIME) +
                "\n\" not supported by controller (script language)");
}

TEST_F(XmlRpcFixture, FaultsAreNotRetriedLibraryFailuresAre) {
  servicestest::PythonXmlRpc server;
  net::XMLRPCClient client(server.url(), 2, 5000);
  EXPECT_EQ(failure(client, "fault", 0, [](ValueStack&) {}), "XMLRPC: Failed with error code 42: boom");
  EXPECT_EQ(call(client, "faults"), "1");

  // Two dropped requests: two retries reach the third attempt.
  const int postsBefore = std::stoi(call(client, "posts"));
  call(client, "fail_next", 1, [](ValueStack& s) { s.pushInt(2); });
  EXPECT_EQ(call(client, "echo", 1, [](ValueStack& s) { s.pushInt(5); }), "[5]");
  // fail_next, three attempts of echo, and this call.
  EXPECT_EQ(std::stoi(call(client, "posts")), postsBefore + 5);

  // One retry is not enough for two drops; the client stays usable.
  net::XMLRPCClient once(server.url(), 1, 5000);
  call(once, "fail_next", 1, [](ValueStack& s) { s.pushInt(2); });
  const std::string text = failure(once, "echo", 1, [](ValueStack& s) { s.pushInt(5); });
  EXPECT_EQ(text.rfind("XMLRPC: Failed with exception: ", 0), 0u) << text;
  stack.pop(stack.size());
  EXPECT_EQ(call(once, "echo", 1, [](ValueStack& s) { s.pushInt(6); }), "[6]");
}

TEST_F(XmlRpcFixture, PacketStreamCallsAndTheTypesScriptsCannotHold) {
  servicestest::PstreamPeer server;
  utility::LogCapture log;
  net::XMLRPCClient client("127.0.0.1:" + std::to_string(server.port()), 0, 0);
  EXPECT_EQ(client.kind(), net::XMLRPCClient::PACKET_STREAM);
  EXPECT_TRUE(log.contains("XMLRPCClient - creating pstream transport"));
  EXPECT_EQ(call(client, "echo", 2,
                 [](ValueStack& s) {
                   s.pushFloat(2.5);
                   s.pushFloat(1);
                 }),
            "[1,2.5]");
  EXPECT_EQ(failure(client, "fault", 0, [](ValueStack&) {}), "XMLRPC: Failed with error code 7: pstream fault");
  EXPECT_EQ(failure(client, "i8", 0, [](ValueStack&) {}),
            "RPC: return type \"" + runtime::xmlrpcTypeName(xmlrpc_c::value::TYPE_I8) +
                "\n\" not supported by controller (script language)");
  EXPECT_EQ(failure(client, "dateTime", 0, [](ValueStack&) {}),
            "RPC: return type \"" + runtime::xmlrpcTypeName(xmlrpc_c::value::TYPE_DATETIME) +
                "\n\" not supported by controller (script language)");
  // The connection is still the one it opened.
  EXPECT_EQ(call(client, "echo", 1, [](ValueStack& s) { s.pushInt(3); }), "[3]");
}

// A packet-stream server that drops the connection: the calls fail as
// library failures and the process lives on (a write on the dropped
// connection must not raise SIGPIPE, which would end the controller).
TEST_F(XmlRpcFixture, APacketStreamServerThatDropsTheConnectionFailsTheCall) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
  net::XMLRPCClient client("127.0.0.1:" + std::to_string(ntohs(a.sin_port)), 3, 0);
  const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(accepted, 0);
  ::close(accepted);
  ::close(listener);
  for (int i = 0; i < 3; ++i) {
    const std::string text = failure(client, "echo", 1, [](ValueStack& s) { s.pushInt(1); });
    EXPECT_EQ(text.rfind("XMLRPC: Failed with exception: ", 0), 0u) << text;
    stack.pop(stack.size());
  }
}

TEST_F(XmlRpcFixture, ParallelCallsOnOneClientEachGetTheirOwnAnswer) {
  servicestest::PstreamPeer server;
  net::XMLRPCClient client("127.0.0.1:" + std::to_string(server.port()), 0, 0);
  constexpr int THREADS = 4;
  constexpr int CALLS = 40;
  std::vector<std::thread> threads;
  std::vector<int> wrong(THREADS, 0);
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      ValueStack own("T", &p.strings, 0x40000, false);
      for (int i = 0; i < CALLS; ++i) {
        try {
          own.pushInt(i);
          own.pushInt(t);
          client.call("echo", own, 2, identifiers());
          if (runtime::streamForm(own.fromTop(0)) != "[" + std::to_string(t) + "," + std::to_string(i) + "]") {
            ++wrong[static_cast<std::size_t>(t)];
          }
        } catch (const std::exception&) {
          ++wrong[static_cast<std::size_t>(t)];
        }
        own.pop(own.size());
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < THREADS; ++t) EXPECT_EQ(wrong[static_cast<std::size_t>(t)], 0) << "thread " << t;
}

TEST_F(XmlRpcFixture, CloseRemovesTheClientAndLaterCallsFindNoHandle) {
  servicestest::PythonXmlRpc server;
  auto& registry = dynamic_cast<runtime::XMLRPCInstanceRegistry&>(p.program.xmlrpcInstances());
  const std::uint32_t handle = registry.add(std::make_shared<net::XMLRPCClient>(server.url(), 0, 5000));
  EXPECT_EQ(handle, 1u);
  servicestest::TaskStack task(p.program);
  auto instance = [&](ValueStack& s) { registry.pushInstanceValue(s, handle); };
  auto run = [&](const std::vector<std::string>& names, std::int32_t n, auto push) {
    task.frame(names, n, push, instance);
    return runtime::XMLRPCMethodExecutor::task(task.stack(), p.program);
  };
  ASSERT_TRUE(run({"a", "b", "c"}, 0, [](ValueStack&) {}));
  EXPECT_EQ(runtime::streamForm(task.stack().fromTop(0)), "abc");
  EXPECT_EQ(vktest::thrownText<rex::argumentErrorExactException>(
                [&] { run({"closeXMLRPCClientConnection"}, 1, [](ValueStack& s) { s.pushInt(1); }); }),
            "Type error: closeXMLRPCClientConnection takes exactly 0 argument(s) (1 given)");
  ASSERT_TRUE(run({"closeXMLRPCClientConnection"}, 0, [](ValueStack&) {}));
  EXPECT_EQ(task.stack().fromTop(0).kind, runtime::ValueKind::None);
  EXPECT_EQ(registry.size(), 0u);
  for (const char* method : {"closeXMLRPCClientConnection", "echo"}) {
    EXPECT_EQ(vktest::thrownText<rex::xmlrpcHandleNotFoundException>([&] { run({method}, 0, [](ValueStack&) {}); }),
              "XMLRPC: handle is absent from the list.");
  }
  // Printing the closed instance refuses as well.
  ValueStack s("V", &p.strings, 1024, false);
  registry.pushInstanceValue(s, handle);
  EXPECT_EQ(vktest::thrownText<rex::xmlrpcHandleNotFoundException>([&] { runtime::streamForm(s.fromTop(0)); }),
            "XMLRPC: handle is absent from the list.");
  // The next client gets the next handle.
  EXPECT_EQ(registry.add(std::make_shared<net::XMLRPCClient>(server.url(), 0, 5000)), 2u);
}

TEST(XmlRpcDispatchTest, AMethodCallRunsOnAWorkerWithTheClientsInterruptFlag) {
  servicestest::PythonXmlRpc server;
  pooltest::PoolProgram p(false);
  auto& registry = dynamic_cast<runtime::XMLRPCInstanceRegistry&>(p.program.xmlrpcInstances());
  auto client = std::make_shared<net::XMLRPCClient>(server.url(), 0, 5000);
  const std::uint32_t handle = registry.add(client);
  runtime::Thread& t = p.thread(2);
  ValueStack& s = t.getValueStack();
  registry.pushInstanceValue(s, handle);
  const std::uint32_t at = s.size() - 1;
  s.pushInt(static_cast<std::int32_t>(p.program.internString("echo")));
  s.pushValuePointer(s.refAt(at));
  runtime::pointer_val::of(s.refFromTop(0)).setElement(1);
  s.pushInt(0);  // the dispatch builtin
  s.pushInt(0);  // the link frame
  s.pushInt(1);
  s.pushInt(2);
  s.pushInt(2);
  runtime::TaskFunctionDispatcher dispatcher;
  ASSERT_TRUE(vktest::waitFor([&] { return dispatcher.dispatch(t); }, std::chrono::seconds(10)));
  EXPECT_EQ(runtime::streamForm(s.fromTop(0)), "[1,2]");
  EXPECT_EQ(p.pool().getTask(2).getAbortFlag(), client->interruptFlag());
}

}  // namespace
