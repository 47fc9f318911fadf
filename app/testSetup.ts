// Unmounts what a component test rendered, so tests never see each other's elements.
import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";

afterEach(() => cleanup());
