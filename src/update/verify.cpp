/*
 * Decides whether a downloaded archive may be used, by comparing its SHA-256 text and by verifying
 * an Ed25519 signature over its whole content with OpenSSL. Sha256 wraps a digest context that is
 * set up on construction, fed by Add and ended by FinishHex. VerifySignature decodes key and
 * signature with DecodeBase64, then maps the archive through MappedFile so that the verifier sees
 * it as one block of memory. Failures come back as a Status with a message, and malformed base64
 * as an empty optional.
 */
#include "update/verify.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/files.h"
#include "core/text.h"

namespace tessaly::update {
namespace {

// The result is a view into the caller's characters, so it must not outlive them.
std::string_view TrimBlanks(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Changes ASCII letters only and ignores the locale, which is enough for hexadecimal digits.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The padding sign also yields -1, so DecodeBase64 has to handle permitted padding before it calls
// this.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The file's bytes, mapped read-only for as long as the object lives.
class MappedFile {
 public:
  static core::Result<MappedFile> Open(const std::filesystem::path& path) {
    // The descriptor is needed only until mmap returns; a mapping stays valid after its file is
    // closed.
    core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return core::Fail(core::ErrnoError("open " + path.string(), errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
      return core::Fail(core::ErrnoError("stat " + path.string(), errno));
    }
    MappedFile f;
    f.size_ = static_cast<size_t>(st.st_size);
    // mmap rejects a length of zero, so an empty file becomes an object with a null data pointer
    // and size 0. Users of data() have to allow for that.
    if (f.size_ == 0) return f;
    void* p = ::mmap(nullptr, f.size_, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (p == MAP_FAILED) return core::Fail(core::ErrnoError("read " + path.string(), errno));
    f.data_ = p;
    return f;
  }
  // The source is left with a null pointer, so its destructor skips munmap and the region is
  // unmapped once.
  MappedFile(MappedFile&& o) noexcept
      : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
  MappedFile& operator=(MappedFile&&) = delete;
  ~MappedFile() {
    if (data_ != nullptr) ::munmap(data_, size_);
  }
  const unsigned char* data() const { return static_cast<const unsigned char*>(data_); }
  size_t size() const { return size_; }

 private:
  MappedFile() = default;
  void* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace

struct Sha256::State {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr);
}
// Defined here because destroying the unique_ptr needs the complete State, which the header only
// declares.
Sha256::~Sha256() = default;

void Sha256::Add(std::string_view bytes) {
  EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size());
}

// SHA-256 gives 32 bytes, so len becomes 32 and the text has 64 digits. The context is finalized
// here and must not be fed again.
std::string Sha256::FinishHex() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(state_->ctx, md, &len);
  return core::Hex({md, len});
}

core::Status CheckDigest(std::string_view computed, std::string_view expected) {
  const std::string_view want = TrimBlanks(expected);
  // This must come before the comparison: otherwise an empty expected text would equal an empty
  // computed one and pass.
  if (want.empty()) return core::Fail("update has no SHA-256 digest; refusing to install it");
  // The size test goes first because std::equal is given only the start of computed and would read
  // past its end if want were longer.
  const bool same = want.size() == computed.size() &&
                    std::equal(want.begin(), want.end(), computed.begin(),
                               [](char a, char b) { return Lower(a) == Lower(b); });
  if (!same) {
    return core::Fail("checksum mismatch: got " + std::string(computed) + ", want " +
                      std::string(expected));
  }
  return {};
}

// Works in groups of four characters, six bits each, giving up to three bytes. For "YWI=" the
// values are 24, 22, 8 and 0, which join to 0x616200; one padding sign drops the last byte and
// leaves "ab". Empty text gives an empty string rather than nothing, so callers check the decoded
// size.
std::optional<std::string> DecodeBase64(std::string_view text) {
  text = TrimBlanks(text);
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // Padding counts only in the last two places of the last group, and in the third place only
      // if the fourth is padding too. Any other "=" falls through to Base64Value and is rejected,
      // as in "YW=j".
      if (c == '=' && last && k >= 2 && (k == 3 || text[i + 3] == '=')) {
        v[k] = 0;
        ++pad;
        continue;
      }
      v[k] = Base64Value(c);
      if (v[k] < 0 || pad > 0) return std::nullopt;
    }
    const unsigned bits = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out += static_cast<char>(bits >> 16);
    if (pad < 2) out += static_cast<char>((bits >> 8) & 0xff);
    if (pad < 1) out += static_cast<char>(bits & 0xff);
  }
  return out;
}

// Key and signature are checked for presence and form before the archive is opened, so those
// errors appear even when the file cannot be read.
core::Status VerifySignature(const std::filesystem::path& archive, std::string_view signatureBase64,
                             std::string_view publicKeyBase64) {
  if (TrimBlanks(publicKeyBase64).empty()) {
    return core::Fail("this build has no update signing key; it cannot install updates");
  }
  const std::optional<std::string> key = DecodeBase64(publicKeyBase64);
  if (!key || key->size() != 32) return core::Fail("update signing key of this build is invalid");
  if (TrimBlanks(signatureBase64).empty()) {
    return core::Fail("update is not signed; refusing to install it");
  }
  const std::optional<std::string> sig = DecodeBase64(signatureBase64);
  if (!sig || sig->size() != 64) return core::Fail("update signature is malformed");

  auto file = MappedFile::Open(archive);
  if (!file) return core::Fail(file.error());
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key->data()), key->size());
  if (pkey == nullptr) return core::Fail("update signing key of this build is invalid");
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const unsigned char empty = 0;
  // OpenSSL handles Ed25519 only in one call over the complete message and with no separate
  // digest, hence the mapped file and the null digest argument. The results are compared with 1
  // because an error may be negative, which would count as true. An empty archive has no mapping,
  // so the address of a dummy byte is passed with length 0.
  const int ok =
      ctx != nullptr && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
      EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig->data()), sig->size(),
                       file->size() ? file->data() : &empty, file->size()) == 1;
  // Both objects are released before the verdict is examined, so success and failure share one
  // cleanup; freeing a null context does nothing.
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  if (!ok) {
    return core::Fail("update signature does not match the archive: refusing to install it");
  }
  return {};
}

}  // namespace tessaly::update
