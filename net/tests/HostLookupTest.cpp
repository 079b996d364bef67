// net::HostLookupService and the resolver seam: numeric conversion without
// I/O, lookups on the worker thread with an injected resolver (failures and a
// resolver that hangs), and the system resolver on "localhost".

#include <arpa/inet.h>
#include <netdb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/HostLookup.h"
#include "net/tests/ScriptedResolver.h"

namespace {

using nettest::ScriptedResolver;

std::shared_ptr<net::HostLookupRequest> request(const std::string& host, const std::string& service) {
  auto r = std::make_shared<net::HostLookupRequest>();
  r->host = host;
  r->service = service;
  return r;
}

// Submits, retrying while the queue is busy for a moment (bounded).
bool submit(net::HostLookupService& service, const std::shared_ptr<net::HostLookupRequest>& r) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!service.submit(r)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Submits and waits, bounded, for done.
bool lookUp(net::HostLookupService& service, const std::shared_ptr<net::HostLookupRequest>& r) {
  if (!submit(service, r)) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!r->done.load(std::memory_order_acquire)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(HostLookup, NumericHostsConvertWithoutTheResolverAndNamesAreRefused) {
  struct Case {
    const char* host;
    const char* service;
    bool ok;
  };
  const Case cases[] = {
      {"127.0.0.1", "502", true},
      {"127.1.2.3", "65535", true},
      {"localhost", "502", false},  // a name needs a lookup
      {"127.0.0.1", "modbus", false},  // a service name too
      {"", "502", false},
  };
  for (const Case& c : cases) {
    sockaddr_in address{};
    const int error = net::resolveNumericHost(c.host, c.service, address);
    EXPECT_EQ(error == 0, c.ok) << c.host << " " << c.service << ": " << error;
    if (c.ok) {
      char text[INET_ADDRSTRLEN] = {};
      ASSERT_NE(::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text), nullptr);
      EXPECT_STREQ(text, c.host);
      EXPECT_EQ(ntohs(address.sin_port), std::atoi(c.service));
    }
  }
}

TEST(HostLookup, AnInjectedResolverRunsOnTheWorkerAndItsFailureIsReported) {
  auto resolver = std::make_shared<ScriptedResolver>();
  net::HostLookupService service(resolver, "TestLookup");

  resolver->error = EAI_AGAIN;
  auto failed = request("plc-a", "502");
  ASSERT_TRUE(lookUp(service, failed));
  EXPECT_EQ(failed->error, EAI_AGAIN);
  EXPECT_EQ(resolver->calls, std::vector<std::string>{"plc-a:502"});
  EXPECT_NE(resolver->threads.front(), std::this_thread::get_id());

  resolver->error = 0;
  auto resolved = request("plc-a", "5020");
  ASSERT_TRUE(lookUp(service, resolved));
  EXPECT_EQ(resolved->error, 0);
  EXPECT_EQ(resolved->address.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(ntohs(resolved->address.sin_port), 5020);
  EXPECT_EQ(service.completedLookups(), 2u);
}

TEST(HostLookup, AHangingResolverNeitherBlocksSubmitNorTheEndOfTheService) {
  auto resolver = std::make_shared<ScriptedResolver>();
  resolver->hold();
  auto pending = request("slow-plc", "502");
  {
    net::HostLookupService service(resolver);
    ASSERT_TRUE(submit(service, request("first-plc", "502")));
    ASSERT_TRUE(resolver->waitUntilEntered());
    // The worker is stuck in the resolver; queuing more does not wait.
    const auto before = std::chrono::steady_clock::now();
    (void)service.submit(pending);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
    EXPECT_FALSE(pending->done.load());
  }  // the service ends while the lookup still hangs
  EXPECT_FALSE(pending->done.load());
  resolver->release();  // the detached worker finishes on its own
}

TEST(HostLookup, TheSystemResolverFindsLocalhost) {
  sockaddr_in address{};
  ASSERT_EQ(net::SystemHostResolver().resolve("localhost", "502", address), 0);
  EXPECT_EQ(address.sin_family, AF_INET);
  EXPECT_EQ(address.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(ntohs(address.sin_port), 502);
}

}  // namespace
