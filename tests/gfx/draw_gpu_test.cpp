// Drawing through the layer on the software driver: coverage, depth, stencil and blending
// read back from a 64x64 target and compared with what the CPU computes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tests/gfx/gfx_test_util.h"

namespace gfx::testing {
namespace {

// Renders simple shapes into off-screen targets and compares the bytes read back with a model
// worked out on the CPU: edge functions for coverage, rectangle tests for depth and stencil, and
// the blend equation for blending. The fixture holds the shaders and two dynamic buffers, and the
// tests vary the pipeline and the targets. A test builds a pipeline with MakePipeline, binds its
// targets and any stencil reference or blend factors on the context, and then calls DrawTriangles,
// which uploads colour and vertices and draws. ReadBack then returns the pixels. Shapes are given
// in pixel coordinates and converted by At, so the expected areas can be stated in pixels.
constexpr char kVertexShader[] = R"(#version 450
layout(location = 0) in vec2 position;
layout(location = 1) in float depth;
void main() { gl_Position = vec4(position, depth, 1.0); }
)";

// DrawTriangles looks the block up by the name DrawConstants, so the two must change together. Its
// one vec4 is the 16 bytes of the constant buffer.
constexpr char kPixelShader[] = R"(#version 450
layout(set = 0, binding = 0) uniform DrawConstants { vec4 color; };
layout(location = 0) out vec4 out_color;
void main() { out_color = color; }
)";

// Three floats without padding; the order must agree with the input layout in MakePipeline.
struct Vertex {
  float x, y, depth;
};

// Pixel coordinates (y down) to normalized device coordinates (y up).
Vertex At(float px, float py, float depth) { return {px / 32.0f - 1.0f, 1.0f - py / 32.0f, depth}; }

// DrawTriangles does not bind render targets, so each test must do that first.
class DrawTest : public GpuTest {
 protected:
  // The base SetUp runs first because the device is used here. A fatal failure in SetUp makes
  // googletest skip the test body, so the tests can rely on the shaders and buffers being there.
  void SetUp() override {
    GpuTest::SetUp();
    ASSERT_TRUE(device_);
    vs_ = MakeShader(SHADER_TYPE_VERTEX, kVertexShader, "draw test VS");
    ps_ = MakeShader(SHADER_TYPE_PIXEL, kPixelShader, "draw test PS");
    ASSERT_TRUE(vs_ && ps_);
    BufferDesc cb;
    cb.name = "draw constants";
    cb.size = 16;
    cb.bind_flags = BIND_UNIFORM_BUFFER;
    cb.usage = USAGE_DYNAMIC;
    cb.cpu_access = CPU_ACCESS_WRITE;
    constants_ = device_->CreateBuffer(cb);
    // Starts from the constant buffer's description to keep the dynamic usage and CPU write
    // access.
    BufferDesc vb = cb;
    vb.name = "draw vertices";
    // Room for six vertices, 72 bytes. DrawTriangles copies whatever it is given without checking,
    // so a longer list needs a larger buffer here.
    vb.size = sizeof(Vertex) * 6;
    vb.bind_flags = BIND_VERTEX_BUFFER;
    vertices_ = device_->CreateBuffer(vb);
    ASSERT_TRUE(constants_ && vertices_);
  }

  // The caller's description supplies the fixed-function state and target formats; the input
  // layout in it is always replaced by the one for Vertex.
  std::shared_ptr<PipelineState> MakePipeline(const GraphicsPipelineDesc& graphics) {
    PipelineStateCreateInfo info;
    info.name = "draw test pipeline";
    info.graphics = graphics;
    info.graphics.input_layout = {{0, 0, 2, VT_FLOAT32}, {1, 0, 1, VT_FLOAT32}};
    // Lets DrawConstants be set on each binding object, as DrawTriangles does.
    info.resource_layout.default_variable_type = SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE;
    info.vs = vs_.get();
    info.ps = ps_.get();
    return device_->CreatePipelineState(info);
  }

  // Culling and depth are switched off, so the result depends only on coverage and colour until a
  // test turns more on.
  static GraphicsPipelineDesc ColorOnly(TextureFormat format) {
    GraphicsPipelineDesc g;
    g.num_render_targets = 1;
    g.rtv_formats[0] = format;
    g.rasterizer.cull_mode = CULL_MODE_NONE;
    g.depth_stencil.depth_enable = false;
    return g;
  }

  // Draws triangles (3 or 6 vertices) in one colour with the pipeline.
  void DrawTriangles(PipelineState* pso, const std::vector<Vertex>& vertices, const float* color) {
    // A binding is made for each call from the pipeline passed in, so it always fits that
    // pipeline's resource layout.
    auto binding = pso->CreateShaderResourceBinding(true);
    ASSERT_TRUE(binding);
    ShaderResourceVariable* var = binding->GetVariableByName(SHADER_TYPE_PIXEL, "DrawConstants");
    ASSERT_NE(var, nullptr);
    var->Set(constants_.get());
    // color must point to four floats. Mapping with discard lets a test call this several times
    // before reading back, because earlier draws keep the data they were recorded with.
    std::memcpy(context_->MapBuffer(constants_.get(), MAP_WRITE, MAP_FLAG_DISCARD), color, 16);
    context_->UnmapBuffer(constants_.get(), MAP_WRITE);
    std::memcpy(context_->MapBuffer(vertices_.get(), MAP_WRITE, MAP_FLAG_DISCARD), vertices.data(),
                vertices.size() * sizeof(Vertex));
    context_->UnmapBuffer(vertices_.get(), MAP_WRITE);
    Buffer* vb = vertices_.get();
    const uint64_t offset = 0;
    context_->SetVertexBuffers(0, 1, &vb, &offset, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    context_->SetPipelineState(pso);
    context_->CommitShaderResources(binding.get(), RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    DrawAttribs draw;
    draw.num_vertices = static_cast<uint32_t>(vertices.size());
    context_->Draw(draw);
  }

  // Two triangles with the same winding that share the diagonal from top right to bottom left.
  // Whole-number sides run between pixel centres, so Quad(8, 8, 40, 40, d) covers exactly pixels 8
  // to 39 each way.
  static std::vector<Vertex> Quad(float x0, float y0, float x1, float y1, float depth) {
    return {At(x0, y0, depth), At(x1, y0, depth), At(x0, y1, depth),
            At(x1, y0, depth), At(x1, y1, depth), At(x0, y1, depth)};
  }

  std::shared_ptr<Shader> vs_, ps_;
  std::shared_ptr<Buffer> constants_, vertices_;
};

// Twice the signed area of the triangle a, b, p: the sign tells on which side of the line p lies,
// and zero means on it. For a (0, 0) and b (10, 0), the point (5, 5) gives 50 and (5, -5) gives
// -50.
float Edge(float ax, float ay, float bx, float by, float px, float py) {
  return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
}

TEST_F(DrawTest, TriangleCoverageIsPixelExact) {
  auto target = MakeTarget(TEX_FORMAT_RGBA8_UNORM);
  ASSERT_TRUE(target);
  auto pso = MakePipeline(ColorOnly(TEX_FORMAT_RGBA8_UNORM));
  ASSERT_TRUE(pso);
  TextureView* rtv = target->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
  context_->SetRenderTargets(1, &rtv, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  // These values land on whole bytes, 51, 102, 153 and 255, so the comparison below needs no
  // tolerance.
  const float clear[4] = {0.2f, 0.4f, 0.6f, 1.0f};
  context_->ClearRenderTarget(rtv, clear, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  // No pixel centre lies on an edge, so the result does not depend on tie-breaking.
  const float tri[3][2] = {{5.3f, 3.7f}, {58.9f, 20.2f}, {17.6f, 60.4f}};
  // Blue is set too, so in spite of the name a covered pixel reads 255, 0, 255.
  const float red[4] = {1.0f, 0.0f, 1.0f, 1.0f};
  DrawTriangles(pso.get(),
                {At(tri[0][0], tri[0][1], 0.5f), At(tri[1][0], tri[1][1], 0.5f),
                 At(tri[2][0], tri[2][1], 0.5f)},
                red);
  const std::vector<uint8_t> pixels = ReadBack(target.get());
  ASSERT_EQ(pixels.size(), 64u * 64u * 4u);
  int inside_count = 0, mismatches = 0;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      // Coverage is decided at the pixel centre, half a pixel in from its corner.
      const float px = x + 0.5f, py = y + 0.5f;
      const float e0 = Edge(tri[0][0], tri[0][1], tri[1][0], tri[1][1], px, py);
      const float e1 = Edge(tri[1][0], tri[1][1], tri[2][0], tri[2][1], px, py);
      const float e2 = Edge(tri[2][0], tri[2][1], tri[0][0], tri[0][1], px, py);
      ASSERT_GT(std::fabs(e0) + 0.0f, 0.01f);
      // Either sign is accepted as long as all three agree, so the order of the corners does not
      // matter.
      const bool inside = (e0 > 0 && e1 > 0 && e2 > 0) || (e0 < 0 && e1 < 0 && e2 < 0);
      inside_count += inside;
      const uint8_t* p = &pixels[(y * 64 + x) * 4];
      const uint8_t want[4] = {uint8_t(inside ? 255 : 51), uint8_t(inside ? 0 : 102),
                               uint8_t(inside ? 255 : 153), 255};
      // The increment runs only for a wrong pixel. All of them are counted, but only the first
      // five are printed, so a broken draw does not flood the log.
      if (std::memcmp(p, want, 4) != 0 && mismatches++ < 5) {
        ADD_FAILURE() << "pixel " << x << "," << y << " is " << int(p[0]) << " " << int(p[1]) << " "
                      << int(p[2]) << " " << int(p[3]) << ", expected "
                      << (inside ? "covered" : "clear");
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
  // The triangle is not symmetric: drawn upside down it would not match above.
  EXPECT_GT(inside_count, 1000);
}

TEST_F(DrawTest, DepthAndStencilTestsFollowTheirFunctions) {
  auto target = MakeTarget(TEX_FORMAT_RGBA8_UNORM);
  auto depth = MakeTarget(TEX_FORMAT_D32_FLOAT_S8X24_UINT, 64, 64,
                          BIND_DEPTH_STENCIL | BIND_SHADER_RESOURCE);
  ASSERT_TRUE(target && depth);
  TextureView* rtv = target->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
  TextureView* dsv = depth->GetDefaultView(TEXTURE_VIEW_DEPTH_STENCIL);
  ASSERT_TRUE(rtv && dsv);
  GraphicsPipelineDesc g = ColorOnly(TEX_FORMAT_RGBA8_UNORM);
  g.dsv_format = TEX_FORMAT_D32_FLOAT_S8X24_UINT;
  g.depth_stencil.depth_enable = true;
  g.depth_stencil.depth_write_enable = true;
  // With depth cleared to 1.0, the first draw at any pixel passes, and later ones must be strictly
  // nearer.
  g.depth_stencil.depth_func = COMPARISON_FUNC_LESS;
  // Pass 1 writes stencil 1 where it passes.
  GraphicsPipelineDesc g1 = g;
  g1.depth_stencil.stencil_enable = true;
  // Replace applies only where both the stencil and depth tests pass. The value written is the
  // reference set on the context at draw time.
  g1.depth_stencil.front_face = {STENCIL_OP_KEEP, STENCIL_OP_KEEP, STENCIL_OP_REPLACE,
                                 COMPARISON_FUNC_ALWAYS};
  // Culling is off, so both faces get the same operations and winding has no effect on the
  // stencil.
  g1.depth_stencil.back_face = g1.depth_stencil.front_face;
  // Pass 3 draws only where stencil is still 0.
  GraphicsPipelineDesc g3 = g;
  g3.depth_stencil.stencil_enable = true;
  g3.depth_stencil.front_face = {STENCIL_OP_KEEP, STENCIL_OP_KEEP, STENCIL_OP_KEEP,
                                 COMPARISON_FUNC_EQUAL};
  g3.depth_stencil.back_face = g3.depth_stencil.front_face;
  auto p1 = MakePipeline(g1), p2 = MakePipeline(g), p3 = MakePipeline(g3);
  ASSERT_TRUE(p1 && p2 && p3);
  context_->SetRenderTargets(1, &rtv, dsv, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  const float black[4] = {0, 0, 0, 1};
  context_->ClearRenderTarget(rtv, black, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  // 1.0 is the farthest depth and 0 the stencil value that pass 3 looks for.
  context_->ClearDepthStencil(dsv, CLEAR_DEPTH_FLAG | CLEAR_STENCIL_FLAG, 1.0f, 0,
                              RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1}, blue[4] = {0, 0, 1, 1};
  // The reference belongs to the context, not the pipeline, so it must be 1 before pass 1 and set
  // back to 0 before pass 3.
  context_->SetStencilRef(1);
  DrawTriangles(p1.get(), Quad(8, 8, 40, 40, 0.5f), red);
  // This pass writes depth 0.7 but leaves the stencil at 0, so in the part only green covers, it
  // is the depth test that stops blue: 0.9 is not less than 0.7.
  DrawTriangles(p2.get(), Quad(24, 24, 56, 56, 0.7f), green);  // hidden where red is nearer
  context_->SetStencilRef(0);
  DrawTriangles(p3.get(), Quad(0, 0, 64, 64, 0.9f), blue);  // stencil 0 and nearer than 0.7
  const std::vector<uint8_t> pixels = ReadBack(target.get());
  ASSERT_EQ(pixels.size(), 64u * 64u * 4u);
  int mismatches = 0;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      const bool in1 = x >= 8 && x < 40 && y >= 8 && y < 40;
      const bool in2 = x >= 24 && x < 56 && y >= 24 && y < 56;
      // The order of the choices states who wins. Pixel (30, 30) lies in both squares and must be
      // red, since 0.5 is nearer than 0.7.
      const float* want = in1 ? red : in2 ? green : blue;
      const uint8_t* p = &pixels[(y * 64 + x) * 4];
      for (int c = 0; c < 3; ++c) {
        if (p[c] != uint8_t(want[c] * 255) && mismatches++ < 5) {
          ADD_FAILURE() << "pixel " << x << "," << y << " channel " << c << " is " << int(p[c]);
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST_F(DrawTest, ADrawIntoTargetsThePipelineWasNotMadeForIsSkipped) {
  auto pso = MakePipeline(ColorOnly(TEX_FORMAT_RGBA8_UNORM));
  GraphicsPipelineDesc with_depth = ColorOnly(TEX_FORMAT_RGBA8_UNORM);
  // Differs from the first pipeline only in declaring a depth format, which the targets bound
  // below do not provide.
  with_depth.dsv_format = TEX_FORMAT_D32_FLOAT;
  auto depth_pso = MakePipeline(with_depth);
  ASSERT_TRUE(pso && depth_pso);
  auto other = MakeTarget(TEX_FORMAT_RGBA16_FLOAT);
  auto right = MakeTarget(TEX_FORMAT_RGBA8_UNORM);
  ASSERT_TRUE(other && right);
  const float red[4] = {1, 0, 0, 1};
  // Holds plain pointers; the shared pointers above keep the objects alive for the whole loop.
  struct Case {
    const char* name;
    PipelineState* pso;
    Texture* target;
    const char* message;
  } cases[] = {
      {"format", pso.get(), other.get(), "TEX_FORMAT_RGBA16_FLOAT"},
      {"no depth target", depth_pso.get(), right.get(), "no depth target"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied for each case, so the message checked at the end of the loop body comes from this
    // case.
    errors_.clear();
    TextureView* rtv = c.target->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
    context_->SetRenderTargets(1, &rtv, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    DrawTriangles(c.pso, Quad(0, 0, 64, 64, 0.5f), red);
    context_->WaitForIdle();
    ASSERT_FALSE(errors_.empty());
    EXPECT_NE(errors_.back().find(c.message), std::string::npos) << errors_.back();
  }
  // Two draws were asked for and neither may count.
  EXPECT_EQ(context_->GetDrawCount(), 0u);
  // The right target draws.
  TextureView* rtv = right->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
  context_->SetRenderTargets(1, &rtv, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  DrawTriangles(pso.get(), Quad(0, 0, 64, 64, 0.5f), red);
  // The same context still draws once the formats match, so a skipped draw must not block later
  // ones.
  EXPECT_EQ(context_->GetDrawCount(), 1u);
  // The last mismatched case left its expected message here; it is dropped before the test ends.
  errors_.clear();
}

// The constant is used for all four channels of the context's blend factors. Minimum and maximum
// ignore the source and destination factors.
struct BlendCase {
  const char* name;
  BlendFactor src, dst;
  BlendOperation op;
  float constant;
};

// The multiplier for channel c, given source s, destination d and blend constant k. The alpha
// factors read index 3 whatever c is, so a source alpha of 0.5 gives 0.5 for every channel. A
// factor not listed yields 1, so a new case that uses one needs its own branch.
float Factor(BlendFactor f, const float* s, const float* d, float k, int c) {
  switch (f) {
    case BLEND_FACTOR_ZERO:
      return 0;
    case BLEND_FACTOR_ONE:
      return 1;
    case BLEND_FACTOR_SRC_COLOR:
      return s[c];
    case BLEND_FACTOR_INV_SRC_COLOR:
      return 1 - s[c];
    case BLEND_FACTOR_SRC_ALPHA:
      return s[3];
    case BLEND_FACTOR_INV_SRC_ALPHA:
      return 1 - s[3];
    case BLEND_FACTOR_DEST_COLOR:
      return d[c];
    case BLEND_FACTOR_INV_DEST_COLOR:
      return 1 - d[c];
    case BLEND_FACTOR_BLEND_FACTOR:
      return k;
    case BLEND_FACTOR_INV_BLEND_FACTOR:
      return 1 - k;
    default:
      return 1;
  }
}

TEST_F(DrawTest, BlendingFollowsTheFormula) {
  const BlendCase cases[] = {
      {"alpha", BLEND_FACTOR_SRC_ALPHA, BLEND_FACTOR_INV_SRC_ALPHA, BLEND_OPERATION_ADD, 0},
      {"additive", BLEND_FACTOR_ONE, BLEND_FACTOR_ONE, BLEND_OPERATION_ADD, 0},
      {"constant", BLEND_FACTOR_BLEND_FACTOR, BLEND_FACTOR_INV_BLEND_FACTOR, BLEND_OPERATION_ADD,
       0.25f},
      {"modulate", BLEND_FACTOR_DEST_COLOR, BLEND_FACTOR_ZERO, BLEND_OPERATION_ADD, 0},
      {"reverse subtract", BLEND_FACTOR_ONE, BLEND_FACTOR_ONE, BLEND_OPERATION_REV_SUBTRACT, 0},
      {"min", BLEND_FACTOR_ONE, BLEND_FACTOR_ONE, BLEND_OPERATION_MIN, 0},
      {"max", BLEND_FACTOR_ONE, BLEND_FACTOR_ONE, BLEND_OPERATION_MAX, 0},
  };
  const float clear[4] = {0.2f, 0.4f, 0.6f, 1.0f};
  const float src[4] = {1.0f, 0.5f, 0.25f, 0.5f};
  for (const BlendCase& bc : cases) {
    SCOPED_TRACE(bc.name);
    auto target = MakeTarget(TEX_FORMAT_RGBA8_UNORM);
    TextureView* rtv = target->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
    // Blend state is part of the pipeline, so each case needs a new one.
    GraphicsPipelineDesc g = ColorOnly(TEX_FORMAT_RGBA8_UNORM);
    RenderTargetBlendDesc& b = g.blend.render_targets[0];
    b.blend_enable = true;
    b.src_blend = bc.src;
    b.dest_blend = bc.dst;
    b.blend_op = bc.op;
    // Alpha has factors of its own, one and zero, so it ends as the source alpha whatever the
    // colour case does.
    b.src_blend_alpha = BLEND_FACTOR_ONE;
    b.dest_blend_alpha = BLEND_FACTOR_ZERO;
    auto pso = MakePipeline(g);
    ASSERT_TRUE(pso);
    context_->SetRenderTargets(1, &rtv, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    context_->ClearRenderTarget(rtv, clear, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    const float k[4] = {bc.constant, bc.constant, bc.constant, bc.constant};
    // The blend constant lives on the context and must be set before the draw.
    context_->SetBlendFactors(k);
    DrawTriangles(pso.get(), Quad(0, 0, 64, 64, 0.5f), src);
    const std::vector<uint8_t> pixels = ReadBack(target.get());
    ASSERT_EQ(pixels.size(), 64u * 64u * 4u);
    float d[4];
    // Blending reads what the 8-bit target stored, not the float given to the clear, so the model
    // rounds to the nearest 1/255 first.
    for (int c = 0; c < 4; ++c) d[c] = std::round(clear[c] * 255.0f) / 255.0f;
    for (int c = 0; c < 3; ++c) {
      const float fs = Factor(bc.src, src, d, bc.constant, c) * src[c];
      const float fd = Factor(bc.dst, src, d, bc.constant, c) * d[c];
      // For the alpha case in red: 1.0 * 0.5 + 0.2 * 0.5 = 0.6, which is byte 153. For reverse
      // subtract in blue: 0.6 - 0.25 = 0.35, or 89.25, stored as 89.
      float v = bc.op == BLEND_OPERATION_ADD            ? fs + fd
                : bc.op == BLEND_OPERATION_REV_SUBTRACT ? fd - fs
                : bc.op == BLEND_OPERATION_MIN          ? std::min(src[c], d[c])
                                                        : std::max(src[c], d[c]);
      // A UNORM target cannot hold values outside 0 to 1. Additive red reaches 1.2 and is stored
      // as 255; reverse subtract red falls to -0.8 and is stored as 0.
      v = std::clamp(v, 0.0f, 1.0f);
      const int want = static_cast<int>(std::lround(v * 255.0f));
      // One pixel in the middle is enough, because the quad covers the whole target in one colour.
      const int got = pixels[(32 * 64 + 32) * 4 + c];
      EXPECT_EQ(got, want) << "channel " << c;
    }
    // 0.5 * 255 is 127.5, which is expected to round up.
    EXPECT_EQ(pixels[(32 * 64 + 32) * 4 + 3], 128) << "alpha: one, zero";
  }
}

}  // namespace
}  // namespace gfx::testing
