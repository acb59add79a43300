// Each library is exercised for real: parse, hash, encode, rasterise, compile, validate.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#include <spdlog/details/os.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <toml++/toml.h>
#include <xxhash.h>
#include <nlohmann/json.hpp>
#include <spirv-tools/libspirv.hpp>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image.h>
#include <stb_image_write.h>

#define NANOSVG_IMPLEMENTATION
#define NANOSVGRAST_IMPLEMENTATION
#include <nanosvg.h>
#include <nanosvgrast.h>

// Small in-memory inputs go through third-party libraries, and the results are compared with fixed
// values or with the input itself. The tests share no variables and do not depend on their order.
// ASSERT guards results that later lines index or dereference, while EXPECT lets the remaining
// checks run. Buffers and objects from the C-style libraries are released by the test that
// obtained them.
TEST(Dependencies, TomlParsesAndReportsErrorLine) {
  auto table = toml::parse("name = \"Larkmoor\"\n[video]\nwidth = 1280\n");
  EXPECT_EQ(table["name"].value_or(std::string{}), "Larkmoor");
  EXPECT_EQ(table["video"]["width"].value_or(0), 1280);
  try {
    (void)toml::parse("ok = 1\nbroken = \n");
    FAIL() << "a broken document must not parse";
  } catch (const toml::parse_error& error) {
    EXPECT_EQ(error.source().begin.line, 2u);
  }
}

TEST(Dependencies, JsonRoundTrip) {
  auto value = nlohmann::json::parse(R"([{"tag_name":"v1.2.3","assets":[{"size":7}]}])");
  ASSERT_TRUE(value.is_array());
  EXPECT_EQ(value[0]["tag_name"], "v1.2.3");
  EXPECT_EQ(value[0]["assets"][0]["size"].get<int>(), 7);
  // Compares parsed values, so key order and spacing in the dump do not matter.
  EXPECT_EQ(nlohmann::json::parse(value.dump()), value);
}

TEST(Dependencies, Xxh3OfAbcIsThePublishedValue) {
  EXPECT_EQ(XXH3_64bits("abc", 3), 0x78AF5F94892F3950ull);
  EXPECT_EQ(XXH3_64bits("", 0), 0x2D06800538D394C2ull);
}

TEST(Dependencies, FmtAndSpdlogFormat) {
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  spdlog::logger logger("smoke", sink);
  // Leaves only the message text, without time, level or logger name, so the output can be
  // compared exactly.
  logger.set_pattern("%v");
  logger.info("[smoke] {:08X}", 0xC0000001u);
  logger.flush();
  // spdlog ends lines the platform's way: "\r\n" on Windows.
  EXPECT_EQ(out.str(), std::string("[smoke] C0000001") + spdlog::details::os::default_eol);
  EXPECT_EQ(fmt::format("{:>4}", 7), "   7");
}

TEST(Dependencies, StbImagePngRoundTrip) {
  const int w = 5, h = 3;
  std::vector<unsigned char> pixels(w * h * 4);
  // The cast wraps modulo 256: i = 7 gives 259, stored as 3. Alpha varies too, so a dropped alpha
  // channel would show.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 37);
  int length = 0;
  unsigned char* png = stbi_write_png_to_mem(pixels.data(), w * 4, w, h, 4, &length);
  ASSERT_NE(png, nullptr);
  int rw = 0, rh = 0, channels = 0;
  unsigned char* back = stbi_load_from_memory(png, length, &rw, &rh, &channels, 4);
  STBIW_FREE(png);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(rw, w);
  EXPECT_EQ(rh, h);
  EXPECT_EQ(std::memcmp(back, pixels.data(), pixels.size()), 0);
  stbi_image_free(back);
}

TEST(Dependencies, NanosvgRasterisesAKnownPixel) {
  std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16">)"
                    R"(<rect x="8" y="0" width="8" height="16" fill="#ff0000"/></svg>)";
  // nsvgParse modifies the text it is given, hence the mutable string rather than a literal.
  NSVGimage* image = nsvgParse(svg.data(), "px", 96.0f);
  ASSERT_NE(image, nullptr);
  NSVGrasterizer* rast = nsvgCreateRasterizer();
  std::vector<unsigned char> rgba(16 * 16 * 4, 0);
  nsvgRasterize(rast, image, 0, 0, 1.0f, rgba.data(), 16, 16, 16 * 4);
  // Four bytes per pixel, row by row: (12, 8) starts at byte (8 * 16 + 12) * 4 = 560, inside the
  // rectangle's x range of 8 to 16; (3, 8) lies left of it and stays transparent.
  auto at = [&](int x, int y) { return &rgba[(y * 16 + x) * 4]; };
  EXPECT_EQ(at(12, 8)[0], 255);
  EXPECT_EQ(at(12, 8)[3], 255);
  EXPECT_EQ(at(3, 8)[3], 0);
  nsvgDeleteRasterizer(rast);
  nsvgDelete(image);
}

TEST(Dependencies, GlslangCompilesAndSpirvToolsValidate) {
  const char* source = R"(#version 450
layout(local_size_x = 64) in;
layout(std430, binding = 0) buffer Data { uint values[]; };
void main() { values[gl_GlobalInvocationID.x] = gl_GlobalInvocationID.x * 3u; }
)";
  ASSERT_TRUE(glslang::InitializeProcess());
  std::vector<unsigned int> words;
  {
    // The inner scope destroys program, then shader, before FinalizeProcess. The program keeps a
    // pointer to the shader, so the shader is declared first.
    glslang::TShader shader(EShLangCompute);
    shader.setStrings(&source, 1);
    shader.setEnvInput(glslang::EShSourceGlsl, EShLangCompute, glslang::EShClientVulkan, 100);
    shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
    ASSERT_TRUE(shader.parse(GetDefaultResources(), 100, false, EShMsgDefault))
        << shader.getInfoLog();
    glslang::TProgram program;
    program.addShader(&shader);
    ASSERT_TRUE(program.link(EShMsgDefault)) << program.getInfoLog();
    glslang::GlslangToSpv(*program.getIntermediate(EShLangCompute), words);
  }
  glslang::FinalizeProcess();
  // A SPIR-V header takes five words, so a larger count means instructions follow it.
  ASSERT_GT(words.size(), 5u);
  EXPECT_EQ(words[0], 0x07230203u);

  spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_0);
  std::string messages;
  tools.SetMessageConsumer([&](spv_message_level_t, const char*, const spv_position_t&,
                               const char* m) { messages += m; });
  EXPECT_TRUE(tools.Validate(words)) << messages;
  std::vector<uint32_t> broken(words.begin(), words.end());
  // The last words close main's body, so the cut leaves a function without its end, which the
  // validator must reject.
  broken.resize(broken.size() - 3);
  EXPECT_FALSE(tools.Validate(broken));
}
