// Types of scripts/screenshots-deck.mjs for the tests that share its prepared home.
export declare const repoRoot: string;
export declare const fakeCamera: string;
export declare const MediaNames: Record<"thumbs" | "palms" | "longSound" | "shortSound" | "notes", string>;
export declare function appDataDir(home: string): string;
export declare function assetsDir(home: string): string;
export declare function prepareHome(home: string): { id: string; name: string; slot: number }[];
