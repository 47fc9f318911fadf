// Types of scripts/screenshots.mjs for the tests that size the host window the same way.
import type { Page } from "playwright-core";
export declare const Sizes: { width: number; height: number; suffix: string }[];
export declare function sizeWindow(host: { win: string; page: Page }, width: number, height: number): Promise<void>;
