// Frame building: header, sealing, preamble and output vectors of a request
// or reply, laid out in groups that the transmit path writes with one
// writev each or splices.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "fs/common/clock.h"
#include "fs/proto/proto_io.h"
#include "fs/proto/rpcheader.pb.h"
#include "fs/rpc/rpc_assert.h"
#include "fs/rpc/rpc_binding_instance.h"
#include "fs/rpc/rpc_call_context.h"
#include "fs/rpc/rpc_frame.h"
#include "fs/rpc/rpc_security_hooks.h"
#include "fs/rpc/rpc_server.h"
#include "fs/rpc/rpc_trace.h"

namespace tyrn::fs {

namespace {

constexpr size_t kPage = 4096;

bool PageAligned(const void* p, size_t len) {
  return reinterpret_cast<uintptr_t>(p) % kPage == 0 && len % kPage == 0;
}

// Whole pages worth splicing: a few pages cost less to copy within the
// writes around them than the two calls that splice them.
constexpr size_t kMinSplicedBytes = 8 * kPage;

bool WorthSplicing(const iovec& piece) {
  return piece.iov_len >= kMinSplicedBytes && PageAligned(piece.iov_base, piece.iov_len);
}

// The local address a socket sends from, host order; 0 when unknown.
uint32_t SourceAddress(int sock) {
  if (sock < 0) return 0;
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (getsockname(sock, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return ntohl(sa.sin_addr.s_addr);
}

// Seals `len` bytes at `in` into `out` (room for len + 32).
int SealInto(const Key& key, const uint8_t* in, size_t len, uint8_t* out, int* outLen) {
  RpcSecurityHooks* hooks = GetRpcSecurityHooks();
  if (hooks == nullptr) return EINVAL;
  return hooks->Seal(key, {in, len}, out, static_cast<int>(len) + rpcframe::kSealOverhead, outLen);
}

}  // namespace

void FitHeaderToLimit(RpcHeader* hdr, bool encrypted, uint32_t keep) {
  auto sentSize = [&] { return hdr->ByteSizeLong() + (encrypted ? rpcframe::kSealOverhead : 0); };
  auto* ips = hdr->mutable_ipaddr();
  for (int i = ips->size() - 1; i >= 0 && sentSize() > rpcframe::kMaxHdrLen; i--) {
    if (ips->Get(i) == keep && keep != 0) continue;
    ips->erase(ips->begin() + i);
  }
}

void RpcWorkArea::FreeBuffers() {
  if (mustFreeMsg_) {
    std::free(msg);
    msg = nullptr;
    mustFreeMsg_ = false;
  }
  if (mustFreeIovs_) {
    delete[] outIov;
    delete[] saveOutIov;
    delete[] group;
    delete[] saveGroup;
    outIov = saveOutIov = nullptr;
    group = saveGroup = nullptr;
    mustFreeIovs_ = false;
  }
}

int RpcBinding::SplitVec(uint8_t* base, size_t length, iovec pieces[3]) {
  if (length <= kPage || PageAligned(base, length)) {
    pieces[0] = {base, length};
    return 1;
  }
  int n = 0;
  size_t misalign = reinterpret_cast<uintptr_t>(base) % kPage;
  if (misalign != 0) {
    size_t head = std::min(kPage - misalign, length);
    pieces[n++] = {base, head};
    base += head;
    length -= head;
  }
  size_t whole = length / kPage * kPage;
  if (whole > 0) {
    pieces[n++] = {base, whole};
    base += whole;
    length -= whole;
  }
  if (length > 0) pieces[n++] = {base, length};
  return n;
}

uint32_t RpcBinding::GetGetdataLen(const RpcCallContext* ctx) { return ctx->dataLen; }

int RpcBinding::FormatMsg(RpcWorkArea* wa, bool isRequest, bool doNotTimeout, bool isAuthRequest,
                          bool firstRequest, const Key* key, uint16_t programId,
                          uint16_t procedureId, uint32_t callId, uint32_t epoch, uint64_t sequence,
                          uint32_t connId, const google::protobuf::MessageLite* msg,
                          const uint8_t* serializedMsg, uint32_t serializedMsgLen, int iovlen,
                          const iovec* iov, bool* closeConnections, bool doVmSplice, int srcSock) {
  const bool encrypt = key != nullptr;
  const bool preSerialized = serializedMsg != nullptr;
  const uint64_t peer = GetPeer();
  auto peerBytes = [&](int i) { return static_cast<int>((peer >> (56 - 8 * i)) & 0xFF); };

  // 1. Vector storage.
  wa->FreeBuffers();
  int need = 3 * iovlen + (preSerialized ? 6 : 3);
  if (need <= RpcWorkArea::InlineVecs) {
    wa->outIov = wa->tmpOutIov;
    wa->saveOutIov = wa->tmpSaveOutIov;
    wa->group = wa->tmpGroup;
    wa->saveGroup = wa->saveTmpGroup;
  } else {
    wa->outIov = new iovec[need];
    wa->saveOutIov = new iovec[need];
    wa->group = new RpcWorkArea::IovecGroup[need];
    wa->saveGroup = new RpcWorkArea::IovecGroup[need];
    wa->mustFreeIovs_ = true;
  }

  // 2. Header.
  RpcHeader hdr;
  hdr.set_version(1);
  hdr.set_epoch(epoch);
  hdr.set_program_proc((static_cast<uint32_t>(programId) << 16) | procedureId);
  hdr.set_sequence(sequence);
  hdr.set_callid(callId);
  hdr.set_request(isRequest);
  if (doNotTimeout) hdr.set_donottimeout(true);
  hdr.set_connid(connId);
  if (isRequest && firstRequest) {
    Key sk;
    if (GetSessionKey(&sk)) *hdr.mutable_sessionkey() = sk;
  }
  if (RpcServer* server = GetServer(iid_, serverId_); server != nullptr) {
    uint32_t ips[MaxIps];
    int n = server->GetLocalIpAddresses(ips, MaxIps);
    hdr.set_port(listenPort_);
    for (int i = 0; i < n; i++) hdr.add_ipaddr(ips[i]);
  }

  // 3. Session-key renewal on encrypted frames.
  RpcBindingInstance* r = rbi();
  if (encrypt && r->rpcStartEra() >= renewalEra_ && connectState() == Connected) {
    RpcSecurityHooks* hooks = GetRpcSecurityHooks();
    // Only replies carry a proposal. A key made for a request would never be
    // sent, yet, when it ordered before the peer's proposal, it would keep
    // this side from ever taking that one.
    if (!isRequest && nextSessionKey_ == nullptr && hooks != nullptr) {
      nextSessionKey_ = std::make_unique<Key>();
      hooks->GenerateRandomKey(nextSessionKey_.get());
    }
    if (!isRequest) {
      uint64_t now = static_cast<uint64_t>(Clock::Get()->WallMicros() / 1000000);
      if (ticketObtained_ != nullptr && ticketObtained_->expirytime() != 0 &&
          ticketObtained_->expirytime() < now) {
        *closeConnections = true;
        return -ETIME;
      }
      if (nextSessionKey_ != nullptr) {
        *hdr.mutable_nextsessionkey() = *nextSessionKey_;
        hdr.set_keynum(keyNum_);
      }
    }
  }

  // Cut only once the header is complete: a proposed next session key
  // makes it longer. Asking the socket for its own address costs a system
  // call; most headers fit without it.
  if (hdr.ipaddr_size() > 0 &&
      hdr.ByteSizeLong() + (encrypt ? rpcframe::kSealOverhead : 0) > rpcframe::kMaxHdrLen) {
    FitHeaderToLimit(&hdr, encrypt, SourceAddress(srcSock));
  }

  // 4-5. Data and ticket lengths.
  wa->inIovDataLen = static_cast<int>(ComputeLenFromVecs(iov, iovlen));
  wa->inIovecPresent = iovlen > 0;
  std::string ticket;
  if (encrypt && ((isRequest && firstRequest) || isAuthRequest)) {
    TicketAndKey tk;
    if (GetTicketAndKey(&tk)) ticket = tk.encryptedticket();
  }
  // A ticket handed over by a caller (the Java security natives take any
  // length) that the frame cannot carry fails the send.
  if (ticket.size() > rpcframe::kMaxTicketLen) {
    RpcLog("rpcbinding: ticket too long, %d bytes, max %d allowed\n",
           static_cast<int>(ticket.size()), static_cast<int>(rpcframe::kMaxTicketLen));
    return -7;
  }

  const bool secureForm = secure_ != 0;
  const int preambleLen = secureForm ? rpcframe::kSecurePreambleLen : rpcframe::kPlainPreambleLen;
  const size_t plainHdrLen = hdr.ByteSizeLong();
  const size_t sentHdrLen = plainHdrLen + (encrypt ? rpcframe::kSealOverhead : 0);

  // The message slot: a message, a pre-serialized message, or a lone data
  // vector.
  const bool loneVector = msg == nullptr && !preSerialized && iovlen == 1;
  size_t plainMsgLen = 0;
  if (msg != nullptr) {
    plainMsgLen = msg->ByteSizeLong();
    if (plainMsgLen > rpcframe::kMaxSentMsgLen) {
      if (MyRpcTraceLevel() != 0) {
        RpcLog(
            "rpcbinding: message too big, msglen %d - RPC to %d.%d.%d.%d:%d program %d, "
            "procedure %d\n",
            static_cast<int>(plainMsgLen), peerBytes(0), peerBytes(1), peerBytes(2), peerBytes(3),
            port_, programId, procedureId);
      }
      return -7;
    }
  } else if (preSerialized) {
    // No program sends a pre-serialized reply on a secure binding.
    RPC_ASSERT(!encrypt && !secure_);
    plainMsgLen = serializedMsgLen;
  } else if (loneVector) {
    plainMsgLen = iov[0].iov_len;
    if (plainMsgLen > rpcframe::kMaxSentMsgLen) {
      if (MyRpcTraceLevel() != 0) {
        RpcLog("rpcbinding: serialize failed, len %d too large, max %d allowed\n",
               static_cast<int>(plainMsgLen), 16777215);
      }
      return -7;
    }
  }
  const size_t sentMsgLen =
      plainMsgLen + (encrypt && plainMsgLen > 0 ? rpcframe::kSealOverhead : 0);
  // Bytes of the message that live in the frame buffer.
  const bool msgInBuffer = msg != nullptr || (loneVector && encrypt);
  const uint32_t dataLen = loneVector ? 0 : static_cast<uint32_t>(wa->inIovDataLen);

  // 6. Frame buffer.
  size_t bufLen = preambleLen + ticket.size() + sentHdrLen + (msgInBuffer ? sentMsgLen : 0);
  uint8_t* buf;
  if (bufLen <= RpcWorkArea::TmpAreaLen) {
    buf = wa->tmpArea;
  } else {
    buf = static_cast<uint8_t*>(std::malloc(bufLen));
    wa->mustFreeMsg_ = true;
  }
  wa->msg = buf;

  // 7. Header, preamble, ticket, message.
  uint8_t* hdrAt = buf + preambleLen + ticket.size();
  uint8_t* msgAt = hdrAt + sentHdrLen;
  rpcframe::Preamble p;
  if (encrypt) {
    uint8_t plain[rpcframe::kMaxHdrLen + 256];
    if (plainHdrLen > sizeof plain || !SerializeMessageToArray(hdr, plain, plainHdrLen)) {
      if (MyRpcTraceLevel() != 0) RpcLog("hdr serialize failed\n");
      return -3;
    }
    int outLen = 0;
    if (int e = SealInto(*key, plain, plainHdrLen, hdrAt, &outLen); e != 0) {
      if (MyRpcTraceLevel() != 0) RpcLog("Encryption of hdr failed\n");
      return -e;
    }
    p.flags = rpcframe::kFlagEncrypted;
  } else if (!SerializeMessageToArray(hdr, hdrAt, plainHdrLen)) {
    if (MyRpcTraceLevel() != 0) RpcLog("hdr serialize failed\n");
    return -3;
  }
  p.hdrLen = static_cast<uint16_t>(sentHdrLen);
  p.hdrXor = encrypt ? 0 : ComputeXor(hdrAt, sentHdrLen);
  p.ticketLen = static_cast<uint32_t>(ticket.size());
  p.msgLen = static_cast<uint32_t>(sentMsgLen);
  std::copy(ticket.begin(), ticket.end(), buf + preambleLen);

  if (msg != nullptr) {
    uint8_t* target = msgAt;
    std::unique_ptr<uint8_t[]> plain;
    if (encrypt) {
      plain = std::make_unique<uint8_t[]>(plainMsgLen + 1);
      target = plain.get();
    }
    if (!SerializeMessageToArray(*msg, target, plainMsgLen)) {
      if (MyRpcTraceLevel() != 0) {
        RpcLog(
            "rpcbinding: body serialize failed, msglen %d - RPC to %d.%d.%d.%d:%d program %d, "
            "procedure %d\n",
            static_cast<int>(plainMsgLen), peerBytes(0), peerBytes(1), peerBytes(2), peerBytes(3),
            port_, programId, procedureId);
      }
      return -7;
    }
    if (encrypt && plainMsgLen > 0) {
      int outLen = 0;
      if (int e = SealInto(*key, plain.get(), plainMsgLen, msgAt, &outLen); e != 0) {
        if (MyRpcTraceLevel() != 0) RpcLog("Encryption of msg failed\n");
        return -e;
      }
    }
    p.msgXor = encrypt ? 0 : ComputeXor(msgAt, sentMsgLen);
  } else if (preSerialized) {
    p.msgXor = ComputeXor(serializedMsg, serializedMsgLen);
  } else if (loneVector) {
    const uint8_t* v = static_cast<const uint8_t*>(iov[0].iov_base);
    if (encrypt && plainMsgLen > 0) {
      int outLen = 0;
      if (int e = SealInto(*key, v, plainMsgLen, msgAt, &outLen); e != 0) {
        if (MyRpcTraceLevel() != 0) RpcLog("Encryption of msg failed\n");
        return -e;
      }
      p.msgXor = 0;
    } else {
      p.msgXor = ComputeXor(v, plainMsgLen);
    }
  }

  // 8. Lengths.
  uint64_t total =
      sentMsgLen + sentHdrLen +
      (secureForm ? rpcframe::kSecureRestLen + ticket.size() : rpcframe::kPlainRestLen) + dataLen;
  p.totalLen = static_cast<uint32_t>(total);
  rpcframe::EncodePreamble(p, secureForm, buf);
  wa->totalLen = p.totalLen;
  wa->lenToXmit = static_cast<int64_t>(total) + 4;
  if (MyRpcTraceLevel() > 2) {
    RpcLog("-->totalLen %d, ticketLen %d, hdrLen %d, reqLen %d, callid:%lld, seq:%lld\n",
           static_cast<int>(total), static_cast<int>(ticket.size()), static_cast<int>(sentHdrLen),
           static_cast<int>(sentMsgLen), static_cast<long long>(callId),
           static_cast<long long>(sequence));
  }

  // 9. Output vectors and groups.
  int nv = 0;
  int ng = 0;
  auto startGroup = [&](bool canSplice) {
    wa->group[ng] = {nv, 0, canSplice, false, 0};
    ng++;
  };
  auto append = [&](void* base, size_t len, bool canSplice) {
    RpcWorkArea::IovecGroup* g = &wa->group[ng - 1];
    if (g->canSplice != canSplice || g->numVec >= RpcWorkArea::MaxGroupVecs) {
      startGroup(canSplice);
      g = &wa->group[ng - 1];
    }
    wa->outIov[nv++] = {base, len};
    g->numVec++;
    g->groupLen += static_cast<int>(len);
  };
  startGroup(false);
  if (preSerialized) {
    append(buf, bufLen, false);
    append(const_cast<uint8_t*>(serializedMsg), serializedMsgLen, false);
  } else if (loneVector && !encrypt) {
    append(buf, bufLen, false);
    if (plainMsgLen > 0) append(iov[0].iov_base, plainMsgLen, false);
  } else {
    append(buf, bufLen, false);
  }
  if (!loneVector) {
    bool split = isRequest && !anon_.load() && doVmSplice;
    for (int i = 0; i < iovlen; i++) {
      if (iov[i].iov_len == 0) continue;
      if (!split) {
        append(iov[i].iov_base, iov[i].iov_len, false);
        continue;
      }
      iovec pieces[3];
      int np = SplitVec(static_cast<uint8_t*>(iov[i].iov_base), iov[i].iov_len, pieces);
      for (int k = 0; k < np; k++) {
        append(pieces[k].iov_base, pieces[k].iov_len, WorthSplicing(pieces[k]));
      }
    }
  }
  wa->outIovLen = nv;
  wa->totalGroups = ng;
  wa->currentGroup = 0;
  // 10. A copy, to send the frame again from its start.
  std::memcpy(wa->saveOutIov, wa->outIov, sizeof(iovec) * nv);
  std::memcpy(wa->saveGroup, wa->group, sizeof(RpcWorkArea::IovecGroup) * ng);
  wa->saveOutIovLen = nv;
  wa->saveTotalGroups = ng;
  return static_cast<int>(std::min<int64_t>(wa->lenToXmit, INT32_MAX));
}

}  // namespace tyrn::fs
