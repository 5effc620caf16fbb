#include <gtest/gtest.h>
#include <windows.h>
#include <winver.h>

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick_version.h"
#include "tests/support/windows_run.h"

namespace tarnwick::testing {
namespace {

// The resource's text as the test compares it: ASCII, anything else shown as ?.
std::string narrow(const std::wstring& text) {
  std::string ascii;
  for (const wchar_t c : text) {
    ascii.push_back(c < 128 ? static_cast<char>(c) : '?');
  }
  return ascii;
}

// Four hexadecimal digits, as a block of the version resource is named.
std::wstring hex4(WORD value) {
  constexpr std::wstring_view digits = L"0123456789abcdef";
  std::wstring text(4, L'0');
  for (auto at = text.rbegin(); at != text.rend(); ++at, value >>= 4U) {
    *at = digits[value & 0xFU];
  }
  return text;
}

// The version resource read back as Explorer's Properties read it: through the version API, in
// the language and code page that its translation table names first.
class VersionResource {
 public:
  explicit VersionResource(const std::filesystem::path& file) {
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(file.c_str(), &ignored);
    if (size == 0) {
      return;
    }
    data_.resize(size);
    if (::GetFileVersionInfoW(file.c_str(), 0, size, data_.data()) == 0) {
      data_.clear();
    }
  }

  bool found() const { return !data_.empty(); }

  const VS_FIXEDFILEINFO* fixed() const {
    UINT length = 0;
    const void* value = query(L"\\", length);
    return length >= sizeof(VS_FIXEDFILEINFO) ? static_cast<const VS_FIXEDFILEINFO*>(value)
                                              : nullptr;
  }

  // A string of the first translation's block, or what is missing.
  std::string text(const std::wstring& name) const {
    UINT length = 0;
    const auto* translation =
        static_cast<const WORD*>(query(L"\\VarFileInfo\\Translation", length));
    if (length < 2 * sizeof(WORD)) {
      return "(no translation table)";
    }
    const std::wstring block =
        L"\\StringFileInfo\\" + hex4(translation[0]) + hex4(translation[1]) + L"\\";
    const auto* value = static_cast<const wchar_t*>(query(block + name, length));
    return length == 0 ? "(no " + narrow(name) + ")" : narrow(value);
  }

 private:
  // The value at `path` and its length (0 when there is none).
  const void* query(const std::wstring& path, UINT& length) const {
    void* value = nullptr;
    length = 0;
    // The API takes a non-const block, which it does not change.
    auto* block = const_cast<BYTE*>(data_.data());
    if (data_.empty() || ::VerQueryValueW(block, path.c_str(), &value, &length) == 0) {
      length = 0;
      return nullptr;
    }
    return value;
  }

  std::vector<BYTE> data_;
};

TEST(WindowsVersionResource, PropertiesShowTheProductItsVersionDescriptionAndCopyright) {
  const VersionResource resource(toolPath());
  ASSERT_TRUE(resource.found()) << "tarnwick.exe has no version resource";
  const VS_FIXEDFILEINFO* fixed = resource.fixed();
  ASSERT_NE(fixed, nullptr);
  // Outside the macros: inside them, clang-tidy takes the headers' lower-case suffixes for ours.
  const DWORD signature = VS_FFI_SIGNATURE;
  const DWORD application = VFT_APP;
  EXPECT_EQ(fixed->dwSignature, signature);
  EXPECT_EQ(fixed->dwFileType, application);
  // The four numbers of the version as Windows compares them: the release's three, then 0; a
  // pre-release's tag shows in the strings alone.
  const std::string numeric = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(HIWORD(fixed->dwFileVersionLS));
  EXPECT_EQ(numeric, kTarnwickReleaseVersion);
  EXPECT_TRUE(kTarnwickVersion.starts_with(kTarnwickReleaseVersion)) << kTarnwickVersion;
  EXPECT_EQ(LOWORD(fixed->dwFileVersionLS), 0);
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);

  EXPECT_EQ(resource.text(L"ProductName"), TARNWICK_PRODUCT_NAME);
  EXPECT_EQ(resource.text(L"ProductVersion"), kTarnwickVersion);
  EXPECT_EQ(resource.text(L"FileVersion"), kTarnwickVersion);
  EXPECT_EQ(resource.text(L"FileDescription"), TARNWICK_DESCRIPTION);
  EXPECT_EQ(resource.text(L"LegalCopyright"), TARNWICK_COPYRIGHT);
  EXPECT_EQ(resource.text(L"OriginalFilename"), "tarnwick.exe");
}

}  // namespace
}  // namespace tarnwick::testing
