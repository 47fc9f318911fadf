import { describe, expect, it } from "vitest";
import { delegateForRenderer } from "./visionRuntime";

describe("delegateForRenderer", () => {
  it.each([
    [null, "CPU"],
    ["ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero) (0x0000C0DE)), SwiftShader driver)", "CPU"],
    ["llvmpipe (LLVM 15.0.6, 256 bits)", "CPU"],
    ["Mesa softpipe", "CPU"],
    ["ANGLE (Microsoft, Microsoft Basic Render Driver Direct3D11 vs_5_0 ps_5_0)", "CPU"],
    ["ANGLE (NVIDIA, NVIDIA GeForce RTX 3060 Direct3D11 vs_5_0 ps_5_0, D3D11)", "GPU"],
    ["Mesa Intel(R) UHD Graphics 620 (KBL GT2)", "GPU"],
    ["AMD Radeon RX 6800 (radeonsi, navi21, LLVM 15.0.6)", "GPU"],
  ])("%s runs the %s delegate", (renderer, delegate) => {
    expect(delegateForRenderer(renderer)).toBe(delegate);
  });
});
