// What the security tests share: an environment that gives each test a
// security object of its own (a fresh dispatch instance), captures the
// security log, and blacklists the uids a test names.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>

#include "fs/common/security/security.h"
#include "fs/common/security/security_log.h"
#include "fs/proto/security.pb.h"

namespace tyrn::fs {

class TestSecurityEnvironment final : public SecurityEnvironment {
 public:
  int CurrentInstance() override { return instance; }
  FILE* LogStream() override { return log; }
  // With `rpcThread`, work runs on a thread of its own, as on the RPC thread.
  bool RunOnRpcThread(const std::function<void()>& work) override {
    if (!rpcThread) return false;
    std::thread(work).join();
    rpcRuns++;
    return true;
  }
  bool IsTicketBlacklisted(const Ticket& t) override {
    return blacklisted.count(t.usercreds().uid()) > 0;
  }

  int instance = 0;
  FILE* log = nullptr;
  std::set<uint32_t> blacklisted;
  bool rpcThread = false;
  int rpcRuns = 0;
};

// Each test runs on a fresh security object, and reads
// what the security code logged with Log().
class SecurityTest : public testing::Test {
 protected:
  SecurityTest() {
    Security::ResetInstanceForTesting(kInstance);
    env_.instance = kInstance;
    env_.log = tmpfile();
    SetSecurityEnvironment(&env_);
    savedLevel_ = security_logLevel;
    security_logLevel = 2;
  }
  ~SecurityTest() override {
    SetSecurityEnvironment(nullptr);
    security_logLevel = savedLevel_;
    fclose(env_.log);
  }

  Security* sec() { return Security::GetSecurityInstance(); }

  std::string Log() {
    fflush(env_.log);
    std::string out;
    rewind(env_.log);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, env_.log)) > 0) out.append(buf, n);
    return out;
  }

  static Key MakeKey(uint8_t fill) {
    Key k;
    k.set_key(std::string(Security::kKeyLen, static_cast<char>(fill)));
    return k;
  }

  static constexpr int kInstance = 1;
  TestSecurityEnvironment env_;
  int savedLevel_;
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old, hadOld_ = true;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (hadOld_) {
      setenv(name_.c_str(), old_.c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::string old_;
  bool hadOld_ = false;
};

}  // namespace tyrn::fs
