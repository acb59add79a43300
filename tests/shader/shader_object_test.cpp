// Shader objects: the microcode copy, translations, and the microcode and translation dumps.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "sdk/src/graphics/pipeline/shader/shader.h"
#include "sdk/src/graphics/pipeline/shader/translator.h"
#include "tests/shader/test_support.h"
#include "tests/shader/xenos_asm.h"

namespace rex::graphics {
namespace {

using namespace xenos_asm;
namespace fs = std::filesystem;

// Writes oPos from a vertex shader, oC0 from a pixel shader.
std::vector<uint32_t> SmallProgram(ShaderType type = ShaderType::Vertex) {
  // One control-flow pair takes slot 0, so the only instruction lands in slot 1, the address the
  // exec names.
  Program program(1);
  program.AddCf(Exec({.opcode = kExecEnd, .address = 1, .count = 1, .sequence = "a"}));
  program.Add(Alu({.vector_op = 0,
                   .vector_dest = type == ShaderType::Vertex ? 62u : 0u,
                   .vector_mask = "xyzw",
                   .is_export = true}));
  return program.Words();
}

// Text dumps are written in text mode, so Windows ends their lines with CR LF.
std::string ReadText(const fs::path& path) {
  std::string text = shader_test::ReadFile(path);
  std::erase(text, '\r');
  return text;
}

// A translator whose output and validity the test chooses.
class FixedTranslator : public ShaderTranslator {
 public:
  // Set both fields before translating: `fatal` is read when a translation begins and `bytes` is
  // handed over when it finishes.
  bool fatal = false;
  // The closing zero byte shows whether the output is kept by length or cut like a C string.
  std::vector<uint8_t> bytes = {'S', 'P', 'V', 0};

 protected:
  void BeginTranslation() override {
    // The fatal error makes TranslateAnalyzedShader return false, which the translation dump test
    // relies on.
    if (fatal) EmitTranslationError("cannot", true);
  }
  std::vector<uint8_t> FinishTranslation() override { return bytes; }
};

TEST(ShaderObject, ByteSwappedCopy) {
  const uint32_t guest[] = {0x11223344, 0xA0B0C0D0};
  // The last constructor argument asks for the byte swap; without it the words are copied as they
  // are.
  Shader swapped(ShaderType::Vertex, 1, guest, 2, true);
  EXPECT_EQ(swapped.ucode_dwords(), (std::vector<uint32_t>{0x44332211, 0xD0C0B0A0}));
  Shader copied(ShaderType::Vertex, 1, guest, 2, false);
  EXPECT_EQ(copied.ucode_dwords(), (std::vector<uint32_t>{0x11223344, 0xA0B0C0D0}));

  // Source addresses that are not 32-byte aligned (and not even 4-byte aligned) swap the same.
  alignas(64) uint8_t raw[64 + 3 * 4 + 1] = {};
  const std::vector<uint32_t> words = {0x01020304, 0x05060708, 0x090A0B0C};
  // With the buffer aligned to 64 bytes, offsets 0 and 32 are 32-byte aligned, 4 is only word
  // aligned and 1 is not even that. The copy rewrites all 12 bytes, so leftovers of the previous
  // offset do not matter.
  for (size_t offset : {0u, 1u, 4u, 32u}) {
    std::memcpy(raw + offset, words.data(), 12);
    Shader shader(ShaderType::Pixel, 2, reinterpret_cast<const uint32_t*>(raw + offset), 3, true);
    EXPECT_EQ(shader.ucode_dwords(), (std::vector<uint32_t>{0x04030201, 0x08070605, 0x0C0B0A09}))
        << offset;
  }
}

TEST(ShaderObject, GuestOrderMicrocodeAnalysesLikeHostOrder) {
  const std::vector<uint32_t> host = SmallProgram();
  const std::vector<uint32_t> guest = ToGuestOrder(host);
  // The words are swapped once by ToGuestOrder and once by the shader, so the copy must equal the
  // host words before analysis can make sense of them.
  SpirvShader shader(ShaderType::Vertex, 5, guest.data(), guest.size(), true);
  rex::string::StringBuffer buffer;
  shader.AnalyzeUcode(buffer);
  EXPECT_EQ(shader.ucode_dwords(), host);
  EXPECT_EQ(shader.control_flow_bound(), 1u);
  EXPECT_NE(shader.disassembly().find("oPos"), std::string::npos);
}

TEST(ShaderObject, TranslationsPerModification) {
  // Null microcode with a count of 0 is enough here, as keeping translations by modification needs
  // neither words nor analysis.
  SpirvShader shader(ShaderType::Pixel, 9, nullptr, 0, true);
  bool is_new = false;
  Shader::Translation* first = shader.GetOrCreateTranslation(0x42, &is_new);
  EXPECT_TRUE(is_new);
  // A repeated request must return the same object and also write false to the flag, which still
  // holds true from the creation.
  EXPECT_EQ(shader.GetOrCreateTranslation(0x42, &is_new), first);
  EXPECT_FALSE(is_new);
  // The flag pointer may be left out.
  EXPECT_EQ(shader.GetOrCreateTranslation(0x42), first);
  // SpirvShader makes translations of its own type, while the plain Shader at the end of the test
  // must not.
  EXPECT_NE(dynamic_cast<SpirvShader::SpirvTranslation*>(first), nullptr);
  EXPECT_EQ(&first->shader(), &shader);
  EXPECT_EQ(first->modification(), 0x42u);
  // Creating a translation does not translate it: it starts neither valid nor translated, with its
  // outputs empty.
  EXPECT_FALSE(first->is_valid());
  EXPECT_FALSE(first->is_translated());
  EXPECT_TRUE(first->errors().empty());
  EXPECT_TRUE(first->translated_binary().empty());
  EXPECT_TRUE(first->host_disassembly().empty());

  Shader::Translation* other = shader.GetOrCreateTranslation(0x43, &is_new);
  EXPECT_TRUE(is_new);
  EXPECT_NE(other, first);
  // `first` dangles from here on and is not used again. `other` must survive, since callers hold
  // such pointers while other modifications come and go.
  shader.DestroyTranslation(0x42);
  shader.DestroyTranslation(0x99);  // none: no effect
  EXPECT_EQ(shader.GetOrCreateTranslation(0x43), other) << "other translations stay put";
  shader.GetOrCreateTranslation(0x42, &is_new);
  EXPECT_TRUE(is_new);

  Shader plain(ShaderType::Vertex, 9, nullptr, 0, false);
  EXPECT_EQ(dynamic_cast<SpirvShader::SpirvTranslation*>(plain.GetOrCreateTranslation(1)), nullptr);
}

TEST(ShaderObject, TranslatedBytesAsString) {
  auto shader = shader_test::Analyzed(ShaderType::Vertex, SmallProgram());
  FixedTranslator translator;
  // The zero in the middle would cut the string short if it were built without a length; the
  // expected value passes its length 3 for the same reason.
  translator.bytes = {'a', 0, 'b'};
  Shader::Translation& translation = *shader->GetOrCreateTranslation(0);
  ASSERT_TRUE(translator.TranslateAnalyzedShader(translation));
  EXPECT_EQ(translation.TranslatedBytesAsString(), std::string("a\0b", 3));
}

TEST(ShaderObject, MicrocodeDumpNamesAndContents) {
  shader_test::TempDir dir;
  // Neither level exists yet, so the dump has to create both.
  const fs::path folder = dir.path() / "nested" / "deeper";
  auto shader = shader_test::MakeShader(ShaderType::Pixel, SmallProgram(ShaderType::Pixel), 0xABC);
  // Before analysis only the binary is written.
  DumpPaths paths = shader->DumpUcode(folder);
  // The hash is padded to 16 upper-case hexadecimal digits, and the extension follows the shader
  // type.
  EXPECT_EQ(paths.binary.filename(), "shader_0000000000000ABC.ucode.bin.frag");
  EXPECT_TRUE(paths.text.empty());
  EXPECT_TRUE(fs::is_directory(folder)) << "the folder and its parents are created";
  const std::string binary = shader_test::ReadFile(paths.binary);
  // Must stop the test on a mismatch, because the memcmp below reads binary.size() bytes from the
  // shader's words as well.
  ASSERT_EQ(binary.size(), shader->ucode_dwords().size() * 4);
  EXPECT_EQ(std::memcmp(binary.data(), shader->ucode_dwords().data(), binary.size()), 0);

  rex::string::StringBuffer buffer;
  // Analysis produces the disassembly, so the second dump into the same folder can write the text
  // file too.
  shader->AnalyzeUcode(buffer);
  paths = shader->DumpUcode(folder);
  EXPECT_EQ(paths.text.filename(), "shader_0000000000000ABC.ucode.frag");
  EXPECT_EQ(ReadText(paths.text), shader->disassembly());
  EXPECT_TRUE(paths.binary.is_absolute());

  auto vertex = shader_test::MakeShader(ShaderType::Vertex, SmallProgram(), 0x1234);
  EXPECT_EQ(vertex->DumpUcode(folder).binary.filename(), "shader_0000000000001234.ucode.bin.vert");
}

TEST(ShaderObject, DumpIntoTheCurrentFolderWithAnEmptyPath) {
  auto shader = shader_test::MakeShader(ShaderType::Vertex, SmallProgram(), 0x77);
  // An empty folder gives a bare relative name in the working directory. No TempDir covers that
  // file, so the test removes it itself.
  const DumpPaths paths = shader->DumpUcode({});
  EXPECT_EQ(paths.binary, fs::path("shader_0000000000000077.ucode.bin.vert"));
  EXPECT_TRUE(fs::exists("shader_0000000000000077.ucode.bin.vert"));
  fs::remove("shader_0000000000000077.ucode.bin.vert");
}

TEST(ShaderObject, AnalysisDumpsWhenTheOptionNamesAFolder) {
  shader_test::TempDir dir;
  const fs::path folder = dir.path() / "dumps";
  // Must be in place before the shader is analysed, because the analysis itself writes the dump.
  shader_test::ScopedDumpShaders option(folder.string());
  auto shader = shader_test::Analyzed(ShaderType::Vertex, SmallProgram(), 0xFEED);
  EXPECT_EQ(ReadText(folder / "shader_000000000000FEED.ucode.vert"), shader->disassembly());
  EXPECT_TRUE(fs::exists(folder / "shader_000000000000FEED.ucode.bin.vert"));
}

TEST(ShaderObject, BadDumpFolderIsLoggedAndTheShaderStaysUsable) {
  shader_test::TempDir dir;
  // A file where the dump folder's parent should be.
  const fs::path blocker = dir.path() / "not_a_folder";
  // The temporary stream closes at the end of this statement, leaving a regular file under which
  // no folder can be created.
  std::ofstream(blocker) << "x";
  shader_test::ScopedDumpShaders option((blocker / "dumps").string());
  // Starts capturing before the analysis, so the failure message is caught.
  shader_test::LogCapture log;
  auto shader = shader_test::MakeShader(ShaderType::Pixel, SmallProgram(ShaderType::Pixel), 0xBAD);
  rex::string::StringBuffer buffer;
  // Analysis catches the dump's error and logs it, then finishes as usual; only a direct DumpUcode
  // call lets the exception out.
  EXPECT_NO_THROW(shader->AnalyzeUcode(buffer));
  EXPECT_TRUE(shader->analyzed());
  EXPECT_FALSE(shader->disassembly().empty());
  // Exactly one message is expected, naming the shader, and the error text in the log must name
  // the call that failed.
  EXPECT_EQ(log.Count("gpu|Shader::AnalyzeUcode: microcode of shader 0000000000000BAD not "
                      "dumped"),
            1u);
  EXPECT_EQ(log.Count("create_directories"), 1u);
  FixedTranslator translator;
  EXPECT_TRUE(translator.TranslateAnalyzedShader(*shader->GetOrCreateTranslation(0)));

  // Called directly, the dump reports the folder error as the file-system error it is.
  EXPECT_THROW(shader->DumpUcode(blocker / "dumps"), fs::filesystem_error);
}

TEST(ShaderObject, TranslationDump) {
  shader_test::TempDir dir;
  auto shader = shader_test::Analyzed(ShaderType::Vertex, SmallProgram(), 0x1234);
  FixedTranslator translator;
  // Every byte differs from its neighbour, so the file name shows all 16 digits of the
  // modification in order.
  Shader::Translation& translation = *shader->GetOrCreateTranslation(0x00FF00FF00FF00FF);

  // Not translated yet, so not valid: nothing is written, not even the folder.
  DumpPaths paths = translation.Dump(dir.path() / "tr", "spirv");
  EXPECT_TRUE(paths.binary.empty());
  EXPECT_TRUE(paths.text.empty());
  EXPECT_FALSE(fs::exists(dir.path() / "tr"));

  // Translating fills the same object that refused to dump above, so the second call now writes.
  ASSERT_TRUE(translator.TranslateAnalyzedShader(translation));
  paths = translation.Dump(dir.path() / "tr", "spirv");
  EXPECT_EQ(paths.binary.filename(), "shader_0000000000001234_00FF00FF00FF00FF.spirv.bin.vert");
  // The explicit length 4 keeps the trailing zero in the comparison.
  EXPECT_EQ(shader_test::ReadFile(paths.binary), std::string("SPV\0", 4));
  EXPECT_TRUE(paths.text.empty()) << "no host disassembly";

  // The text file depends on this string alone: once it is set, the next dump writes it beside the
  // binary.
  translation.set_host_disassembly("; SPIR-V\n");
  paths = translation.Dump(dir.path() / "tr", "spirv");
  EXPECT_EQ(paths.text.filename(), "shader_0000000000001234_00FF00FF00FF00FF.spirv.vert");
  EXPECT_EQ(ReadText(paths.text), "; SPIR-V\n");

  // A translation made invalid by a fatal error dumps nothing.
  translator.fatal = true;
  // Uses another modification, so the valid translation and its files stay as they are.
  Shader::Translation& invalid = *shader->GetOrCreateTranslation(1);
  EXPECT_FALSE(translator.TranslateAnalyzedShader(invalid));
  // The folder already exists from the valid dumps, so only an unchanged number of files can show
  // that nothing was written.
  const size_t files_before = std::distance(fs::directory_iterator(dir.path() / "tr"), {});
  paths = invalid.Dump(dir.path() / "tr", "spirv");
  EXPECT_TRUE(paths.binary.empty());
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "tr"), {}), files_before);
}

TEST(ShaderObject, SpirvShaderBindingWords) {
  SpirvShader shader(ShaderType::Pixel, 1, nullptr, 0, true);
  EXPECT_EQ(shader.bindings_recorded().load(), 0u);
  EXPECT_TRUE(shader.texture_binding_words().empty());
  // The exchange returns the old value: the first caller sees 0 and fills the words, and later
  // callers see 1 and leave them alone.
  EXPECT_EQ(shader.bindings_recorded().exchange(1), 0u);
  // 5 | (1 << 5) is 37 and 1 << 5 is 32, the values expected back below.
  shader.SetBindingWords({5 | (1 << 5)}, {5 | (1 << 5)}, 1u << 5);
  EXPECT_EQ(shader.bindings_recorded().exchange(1), 1u) << "only the first translation fills";
  EXPECT_EQ(shader.texture_binding_words(), (std::vector<uint32_t>{37}));
  EXPECT_EQ(shader.sampler_binding_words(), (std::vector<uint32_t>{37}));
  EXPECT_EQ(shader.texture_fetch_constants_used(), 32u);
}

}  // namespace
}  // namespace rex::graphics
