#include "standin/cluster/fs_blocks.h"

#include <lz4.h>
#include <sys/shm.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "standin/cluster/location_state.h"

namespace tyrn::fs::standin {

namespace {

constexpr uint32_t kLzf = 1;
constexpr uint32_t kLz4 = 2;
constexpr uint32_t kZlib = 3;
// Chunk fids get inode numbers of their own, apart from the namespace's.
constexpr uint32_t kFirstChunkInode = 0x40000000;
constexpr uint32_t kChunkUniq = 7;

// LZF: a control byte below 32 starts a run of (ctrl + 1) literals; else
// its top three bits give a length (7: one more byte follows) and the rest
// with the next byte a back distance.
constexpr size_t kLzfMaxRef = 8192;
constexpr size_t kLzfMaxLen = 264;
constexpr size_t kLzfMaxLit = 32;

std::string LzfCompress(std::string_view in) {
  std::string out;
  std::vector<int64_t> table(4096, -1);
  size_t lit = 0, ip = 0;
  auto flushLiterals = [&](size_t end) {
    while (lit < end) {
      size_t n = std::min(kLzfMaxLit, end - lit);
      out.push_back(static_cast<char>(n - 1));
      out.append(in.substr(lit, n));
      lit += n;
    }
  };
  while (ip + 2 < in.size()) {
    auto b = [&](size_t i) { return static_cast<uint8_t>(in[i]); };
    uint32_t h = ((b(ip) << 16 | b(ip + 1) << 8 | b(ip + 2)) * 2654435761u) >> 20;
    int64_t ref = table[h];
    table[h] = static_cast<int64_t>(ip);
    if (ref >= 0 && ip - static_cast<size_t>(ref) - 1 < kLzfMaxRef &&
        in.compare(static_cast<size_t>(ref), 3, in.substr(ip, 3)) == 0) {
      size_t r = static_cast<size_t>(ref);
      size_t len = 3, max = std::min(kLzfMaxLen, in.size() - ip);
      while (len < max && in[r + len] == in[ip + len]) len++;
      flushLiterals(ip);
      size_t off = ip - r - 1, l = len - 2;
      if (l < 7) {
        out.push_back(static_cast<char>(l << 5 | off >> 8));
      } else {
        out.push_back(static_cast<char>(7 << 5 | off >> 8));
        out.push_back(static_cast<char>(l - 7));
      }
      out.push_back(static_cast<char>(off & 0xff));
      ip += len;
      lit = ip;
    } else {
      ip++;
    }
  }
  flushLiterals(in.size());
  return out;
}

std::optional<std::string> LzfDecompress(std::string_view in, size_t limit) {
  std::string out;
  size_t ip = 0;
  while (ip < in.size()) {
    uint8_t ctrl = static_cast<uint8_t>(in[ip++]);
    if (ctrl < 32) {
      size_t n = ctrl + 1u;
      if (ip + n > in.size() || out.size() + n > limit) return std::nullopt;
      out.append(in.substr(ip, n));
      ip += n;
      continue;
    }
    size_t len = ctrl >> 5;
    if (len == 7) {
      if (ip >= in.size()) return std::nullopt;
      len += static_cast<uint8_t>(in[ip++]);
    }
    if (ip >= in.size()) return std::nullopt;
    size_t back = ((ctrl & 0x1fu) << 8 | static_cast<uint8_t>(in[ip++])) + 1;
    len += 2;
    if (back > out.size() || out.size() + len > limit) return std::nullopt;
    for (size_t i = 0; i < len; i++) out.push_back(out[out.size() - back]);
  }
  return out;
}

}  // namespace

uint32_t BlockCrc(std::string_view bytes, uint64_t p) {
  uint32_t crc = 0;
  size_t j = 0;
  auto lane = [&](size_t at) { return 8 * ((p + at) % 4); };
  for (; j < bytes.size() && (p + j) % 4 != 0; j++) {
    crc ^= uint32_t{static_cast<uint8_t>(bytes[j])} << lane(j);
  }
  // Whole words from here on: lane 0 at every fourth byte.
  uint64_t wide = 0;
  for (; j + 8 <= bytes.size(); j += 8) {
    uint64_t w;
    memcpy(&w, bytes.data() + j, 8);
    wide ^= w;
  }
  crc ^= static_cast<uint32_t>(wide) ^ static_cast<uint32_t>(wide >> 32);
  for (; j < bytes.size(); j++) crc ^= uint32_t{static_cast<uint8_t>(bytes[j])} << lane(j);
  return crc;
}

std::optional<std::string> CompressBlock(uint32_t type, std::string_view plain) {
  std::string out;
  switch (type) {
    case 0:
    case kLzf:
      out = LzfCompress(plain);
      break;
    case kLz4: {
      out.resize(static_cast<size_t>(LZ4_compressBound(static_cast<int>(plain.size()))));
      int n = LZ4_compress_default(plain.data(), out.data(), static_cast<int>(plain.size()),
                                   static_cast<int>(out.size()));
      if (n <= 0) return std::nullopt;
      out.resize(static_cast<size_t>(n));
      break;
    }
    case kZlib: {
      uLongf n = compressBound(plain.size());
      out.resize(n);
      if (compress2(reinterpret_cast<Bytef*>(out.data()), &n,
                    reinterpret_cast<const Bytef*>(plain.data()), plain.size(),
                    Z_DEFAULT_COMPRESSION) != Z_OK) {
        return std::nullopt;
      }
      out.resize(n);
      break;
    }
    default:
      return std::nullopt;
  }
  return out;
}

std::optional<std::string> DecompressBlock(uint32_t type, std::string_view packed, size_t limit) {
  switch (type) {
    case 0:
    case kLzf:
      return LzfDecompress(packed, limit);
    case kLz4: {
      std::string out(limit, '\0');
      int n = LZ4_decompress_safe(packed.data(), out.data(), static_cast<int>(packed.size()),
                                  static_cast<int>(limit));
      if (n < 0) return std::nullopt;
      out.resize(static_cast<size_t>(n));
      return out;
    }
    case kZlib: {
      std::string out(limit, '\0');
      uLongf n = limit;
      if (uncompress(reinterpret_cast<Bytef*>(out.data()), &n,
                     reinterpret_cast<const Bytef*>(packed.data()), packed.size()) != Z_OK) {
        return std::nullopt;
      }
      out.resize(n);
      return out;
    }
    default:
      return std::nullopt;
  }
}

struct FileBlocks::Segment {
  uint8_t* base = nullptr;
  size_t size = 0;
  ~Segment() {
    if (base) shmdt(base);
  }
};

FileBlocks::FileBlocks(LocationState* locations) : locations_(locations) {}
FileBlocks::~FileBlocks() = default;

FileBlocks::File& FileBlocks::FileLocked(const FidMsg& primary, uint64_t chunkSize) {
  auto [it, made] = files_.try_emplace(KeyOf(primary));
  if (made) {
    it->second.primary = primary;
    filelets_[KeyOf(primary)].fid = primary;
  }
  if (chunkSize != kNotPrimary) it->second.chunkSize = chunkSize;
  return it->second;
}

void FileBlocks::Register(const FidMsg& primary, uint64_t chunkSize) {
  MutexLock l(&mu_);
  FileLocked(primary, chunkSize);
}

int FileBlocks::Locate(const FidMsg& fid, uint64_t primaryChunkSize, Located* out) {
  MutexLock l(&mu_);
  FidKey k = KeyOf(fid);
  if (stale_.count(k)) return ESTALE;
  if (auto c = chunkOwners_.find(k); c != chunkOwners_.end()) {
    File& f = files_.at(c->second.file);
    if (f.chunks.at(c->second.chunk).uniq() != fid.uniq() && fid.uniq() != 0) return ESTALE;
    out->primary = f.primary;
    out->chunkSize = f.chunkSize;
    out->chunk = static_cast<int64_t>(c->second.chunk);
    out->fileOffset = c->second.chunk * f.chunkSize;
    return 0;
  }
  if (k.cinum >= kFirstChunkInode || primaryChunkSize == kNotPrimary) return ESTALE;
  File& f = FileLocked(fid, primaryChunkSize);
  out->primary = f.primary;
  out->chunkSize = primaryChunkSize;
  out->chunk = -1;
  out->fileOffset = 0;
  return 0;
}

std::vector<FidMsg> FileBlocks::ChunkFids(const FidMsg& primary, uint64_t first, uint32_t n) {
  MutexLock l(&mu_);
  std::vector<FidMsg> out;
  auto it = files_.find(KeyOf(primary));
  if (it == files_.end()) return out;
  const auto& chunks = it->second.chunks;
  for (uint64_t i = first; i < chunks.size() && out.size() < n; i++) out.push_back(chunks[i]);
  return out;
}

FidMsg FileBlocks::AllocateLocked(File& file, uint64_t chunk) {
  if (chunk < file.chunks.size() && file.chunks[chunk].cid() != 0) return file.chunks[chunk];
  uint32_t cid = file.primary.cid();
  if (!file.placement.empty()) {
    cid = file.placement[file.nextPlacement++ % file.placement.size()];
  } else if (auto v = locations_->VolumeOfCid(file.primary.cid()); v && v->cids.size() > 1) {
    // The data containers in turn, by chunk.
    cid = v->cids[1 + chunk % (v->cids.size() - 1)];
  }
  uint32_t& next = nextChunkInode_[cid];
  if (next < kFirstChunkInode) next = kFirstChunkInode;
  FidMsg fid;
  fid.set_cid(cid);
  fid.set_cinum(next++);
  fid.set_uniq(kChunkUniq);
  if (file.chunks.size() <= chunk) file.chunks.resize(chunk + 1);
  file.chunks[chunk] = fid;
  chunkOwners_[KeyOf(fid)] = ChunkOf{KeyOf(file.primary), chunk};
  filelets_[KeyOf(fid)].fid = fid;
  return fid;
}

FidMsg FileBlocks::AllocateChunk(const FidMsg& primary, uint64_t chunk) {
  MutexLock l(&mu_);
  return AllocateLocked(FileLocked(primary, kNotPrimary), chunk);
}

int FileBlocks::StoreLocked(const FidMsg& fid, uint64_t offset, std::string_view payload,
                            const BlockForm& form) {
  FidKey k = KeyOf(fid);
  if (stale_.count(k)) return ESTALE;
  auto fl = filelets_.find(k);
  if (fl == filelets_.end()) return ESTALE;
  uint64_t index = offset / kBlockBytes;
  uint32_t start = static_cast<uint32_t>(offset % kBlockBytes);
  if (form.compressed
          ? (start != 0 || form.plainLength > kBlockBytes || payload.size() > kBlockBytes)
          : start + payload.size() > kBlockBytes) {
    return EINVAL;
  }
  if (BlockCrc(payload, start) != form.crc) return EBADE;
  auto& blocks = fl->second.blocks;
  if (form.compressed) {
    auto plain = DecompressBlock(form.compressorType, payload, kBlockBytes);
    if (!plain || plain->size() != form.plainLength) return EINVAL;
    blocks[index] = StoredBlock{std::string(payload), form, 0};
    return 0;
  }
  auto it = blocks.find(index);
  if (it == blocks.end() || (start == 0 && payload.size() >= it->second.form.plainLength)) {
    // Kept whole from offset 0 of its block, so that a later part merges.
    // Leading zeros add nothing to the checksum, so the payload's checked
    // one is the block's.
    StoredBlock b;
    b.payload.reserve(start + payload.size());
    b.payload.append(start, '\0');
    b.payload.append(payload);
    b.form = form;
    b.form.plainLength = static_cast<uint32_t>(b.payload.size());
    b.start = 0;
    if (it == blocks.end()) {
      blocks.emplace_hint(blocks.lower_bound(index), index, std::move(b));
    } else {
      it->second = std::move(b);
    }
    return 0;
  }
  // Merge into what is stored, unpacked.
  std::string plain;
  const StoredBlock& old = it->second;
  if (old.form.compressed) {
    auto p = DecompressBlock(old.form.compressorType, old.payload, kBlockBytes);
    if (!p) return EIO;
    plain = *p;
  } else {
    plain = old.payload;
  }
  if (plain.size() < start + payload.size()) plain.resize(start + payload.size(), '\0');
  plain.replace(start, payload.size(), payload);
  StoredBlock b;
  b.form.plainLength = static_cast<uint32_t>(plain.size());
  b.form.crc = BlockCrc(plain, 0);
  b.payload = std::move(plain);
  it->second = std::move(b);
  return 0;
}

int FileBlocks::StoreBlock(const FidMsg& fid, uint64_t offset, std::string_view payload,
                           const BlockForm& form) {
  MutexLock l(&mu_);
  return StoreLocked(fid, offset, payload, form);
}

std::optional<StoredBlock> FileBlocks::Block(const FidMsg& fid, uint64_t offset) {
  MutexLock l(&mu_);
  auto fl = filelets_.find(KeyOf(fid));
  if (fl == filelets_.end()) return std::nullopt;
  auto it = fl->second.blocks.find(offset / kBlockBytes);
  if (it == fl->second.blocks.end()) return std::nullopt;
  return it->second;
}

int FileBlocks::AppendBlock(const FidMsg& fid, uint64_t pos, uint64_t len,
                            bool (*packed)(const BlockForm&, const void*), const void* arg,
                            std::string* out, BlockForm* sent) {
  MutexLock l(&mu_);
  uint64_t inBlock = pos % kBlockBytes;
  *sent = BlockForm();
  const StoredBlock* b = nullptr;
  if (auto fl = filelets_.find(KeyOf(fid)); fl != filelets_.end()) {
    auto it = fl->second.blocks.find(pos / kBlockBytes);
    if (it != fl->second.blocks.end()) b = &it->second;
  }
  size_t start = out->size();
  if (b != nullptr && b->form.compressed) {
    if (packed(b->form, arg)) {
      out->append(b->payload);
      *sent = b->form;
      if (inBlock % 4 != 0) sent->crc = BlockCrc(b->payload, inBlock);
      return 0;
    }
    auto p = DecompressBlock(b->form.compressorType, b->payload, kBlockBytes);
    if (!p) return EIO;
    if (p->size() > inBlock) out->append(*p, inBlock, len);
  } else if (b != nullptr && b->payload.size() > inBlock) {
    out->append(b->payload, inBlock, len);
  }
  out->resize(start + len, '\0');
  sent->plainLength = static_cast<uint32_t>(len);
  // A whole stored block goes with the checksum it was stored with.
  bool whole = b != nullptr && !b->form.compressed && inBlock == 0 && len == b->payload.size();
  sent->crc = whole ? b->form.crc : BlockCrc(std::string_view(*out).substr(start), inBlock);
  return 0;
}

void FileBlocks::CutLocked(Filelet& f, uint64_t keep) {
  uint64_t index = keep / kBlockBytes;
  uint32_t inBlock = static_cast<uint32_t>(keep % kBlockBytes);
  f.blocks.erase(f.blocks.lower_bound(inBlock ? index + 1 : index), f.blocks.end());
  if (!inBlock) return;
  auto it = f.blocks.find(index);
  if (it == f.blocks.end() || it->second.form.plainLength <= inBlock) return;
  std::string plain = it->second.payload;
  if (it->second.form.compressed) {
    plain = DecompressBlock(it->second.form.compressorType, plain, kBlockBytes).value_or("");
  }
  plain.resize(std::min<size_t>(plain.size(), inBlock));
  StoredBlock b;
  b.form.plainLength = static_cast<uint32_t>(plain.size());
  b.form.crc = BlockCrc(plain, 0);
  b.payload = std::move(plain);
  it->second = std::move(b);
}

void FileBlocks::Truncate(const FidMsg& primary, uint64_t size) {
  MutexLock l(&mu_);
  auto fit = files_.find(KeyOf(primary));
  if (fit == files_.end()) return;
  File& file = fit->second;
  if (auto p = filelets_.find(KeyOf(primary)); p != filelets_.end()) {
    uint64_t primaryKeep = file.chunkSize ? std::min(size, kPrimaryBytes) : size;
    CutLocked(p->second, primaryKeep);
  }
  if (file.chunkSize == 0) return;
  for (uint64_t c = 0; c < file.chunks.size(); c++) {
    FidMsg& fid = file.chunks[c];
    if (fid.cid() == 0) continue;
    uint64_t start = c * file.chunkSize;
    uint64_t firstData = std::max(start, kPrimaryBytes);
    if (size <= firstData) {
      // Wholly past the end: the chunk goes, and its fid with it.
      stale_[KeyOf(fid)] = true;
      filelets_.erase(KeyOf(fid));
      chunkOwners_.erase(KeyOf(fid));
      fid = FidMsg();
    } else if (size < start + file.chunkSize) {
      CutLocked(filelets_[KeyOf(fid)], size - start);
    }
  }
  while (!file.chunks.empty() && file.chunks.back().cid() == 0) file.chunks.pop_back();
}

void FileBlocks::Forget(const FidMsg& primary) {
  MutexLock l(&mu_);
  auto fit = files_.find(KeyOf(primary));
  if (fit == files_.end()) return;
  for (const FidMsg& fid : fit->second.chunks) {
    if (fid.cid() == 0) continue;
    stale_[KeyOf(fid)] = true;
    filelets_.erase(KeyOf(fid));
    chunkOwners_.erase(KeyOf(fid));
  }
  filelets_.erase(KeyOf(primary));
  files_.erase(fit);
}

uint8_t* FileBlocks::PoolAt(int shmid, size_t* size) {
  MutexLock l(&mu_);
  auto& seg = segments_[shmid];
  if (!seg) {
    shmid_ds ds{};
    if (shmctl(shmid, IPC_STAT, &ds) != 0) {
      segments_.erase(shmid);
      return nullptr;
    }
    void* p = shmat(shmid, nullptr, 0);
    if (p == reinterpret_cast<void*>(-1)) {
      segments_.erase(shmid);
      return nullptr;
    }
    seg = std::make_unique<Segment>();
    seg->base = static_cast<uint8_t*>(p);
    seg->size = ds.shm_segsz;
  }
  *size = seg->size;
  return seg->base;
}

void FileBlocks::PlaceChunks(const FidMsg& primary, std::vector<uint32_t> cids) {
  MutexLock l(&mu_);
  File& f = FileLocked(primary, kNotPrimary);
  f.placement = std::move(cids);
  f.nextPlacement = 0;
}

std::string FileBlocks::ReadPlain(const FidMsg& primary, uint64_t chunkSize, uint64_t offset,
                                  uint64_t len) {
  MutexLock l(&mu_);
  File& file = FileLocked(primary, chunkSize);
  std::string out;
  out.reserve(len);
  for (uint64_t pos = offset; pos < offset + len;) {
    FidKey k = KeyOf(primary);
    uint64_t inFid = pos;
    if (file.chunkSize && pos >= kPrimaryBytes) {
      uint64_t c = pos / file.chunkSize;
      inFid = pos % file.chunkSize;
      k = c < file.chunks.size() && file.chunks[c].cid() ? KeyOf(file.chunks[c]) : FidKey{0, 0};
    }
    uint64_t inBlock = inFid % kBlockBytes;
    uint64_t n = std::min(kBlockBytes - inBlock, offset + len - pos);
    // The block's plain bytes [inBlock, inBlock + n), holes and what lies
    // past its plain length as zeros.
    std::string_view plain;
    std::optional<std::string> unpacked;
    auto fl = filelets_.find(k);
    if (fl != filelets_.end()) {
      auto it = fl->second.blocks.find(inFid / kBlockBytes);
      if (it != fl->second.blocks.end()) {
        const StoredBlock& b = it->second;
        if (b.form.compressed) {
          unpacked = DecompressBlock(b.form.compressorType, b.payload, kBlockBytes);
          if (!unpacked) return out;
          plain = *unpacked;
        } else {
          plain = b.payload;
        }
      }
    }
    const size_t have = plain.size() > inBlock ? std::min<size_t>(n, plain.size() - inBlock) : 0;
    if (have > 0) out.append(plain.substr(inBlock, have));
    out.append(n - have, '\0');
    pos += n;
  }
  return out;
}

int FileBlocks::PutPlain(const FidMsg& primary, uint64_t chunkSize, uint64_t offset,
                         std::string_view bytes, uint32_t compressorType) {
  MutexLock l(&mu_);
  File& file = FileLocked(primary, chunkSize);
  for (uint64_t pos = offset; pos < offset + bytes.size();) {
    FidMsg fid = primary;
    uint64_t inFid = pos;
    if (file.chunkSize && pos >= kPrimaryBytes) {
      fid = AllocateLocked(file, pos / file.chunkSize);
      inFid = pos % file.chunkSize;
    }
    uint64_t inBlock = inFid % kBlockBytes;
    uint64_t n = std::min(kBlockBytes - inBlock, offset + bytes.size() - pos);
    std::string_view piece = bytes.substr(pos - offset, n);
    BlockForm form;
    std::optional<std::string> packed;
    if (compressorType && inFid >= kPrimaryBytes && inBlock == 0 && n == kBlockBytes) {
      packed = CompressBlock(compressorType, piece);
    }
    if (packed && packed->size() < kBlockBytes) {
      form.compressed = true;
      form.compressorType = compressorType;
      form.plainLength = static_cast<uint32_t>(n);
      piece = *packed;
    } else {
      form.plainLength = static_cast<uint32_t>(n);
    }
    form.crc = BlockCrc(piece, form.compressed ? 0 : inBlock);
    if (int err = StoreLocked(fid, inFid, piece, form)) return err;
    pos += n;
  }
  return 0;
}

}  // namespace tyrn::fs::standin
