// Glyph tables: key icon names and trigger kinds to outline icons.
import {
  IconBell, IconBolt, IconCamera, IconClock, IconConfetti, IconCrown, IconDeviceGamepad2, IconDroplet, IconEar,
  IconFlame, IconGhost, IconHandStop, IconHash, IconHeart, IconHistory, IconKeyboard, IconMicrophone,
  IconMicrophoneOff, IconMoodSmile, IconMusic, IconPhoto, IconPlayerRecord, IconRocket, IconScissors, IconSkull,
  IconSparkles, IconSpeakerphone, IconStar, IconTrophy, IconTypography, IconWand,
  type Icon,
} from "@tabler/icons-react";
import type { TriggerKind } from "../engine/types";

export type Glyph = Icon;

const keyGlyphs: Readonly<Record<string, Glyph>> = {
  bell: IconBell,
  bolt: IconBolt,
  camera: IconCamera,
  clock: IconClock,
  confetti: IconConfetti,
  crown: IconCrown,
  droplet: IconDroplet,
  flame: IconFlame,
  gamepad: IconDeviceGamepad2,
  ghost: IconGhost,
  hash: IconHash,
  heart: IconHeart,
  history: IconHistory,
  microphone: IconMicrophone,
  "microphone-off": IconMicrophoneOff,
  music: IconMusic,
  photo: IconPhoto,
  record: IconPlayerRecord,
  rocket: IconRocket,
  scissors: IconScissors,
  skull: IconSkull,
  sparkles: IconSparkles,
  speakerphone: IconSpeakerphone,
  star: IconStar,
  trophy: IconTrophy,
  typography: IconTypography,
  wand: IconWand,
};

/** The glyph of a key icon name; "bolt" for any other name or none. */
export function iconComponent(name: string | undefined | null): Glyph {
  return (name && Object.prototype.hasOwnProperty.call(keyGlyphs, name) ? keyGlyphs[name] : undefined) ?? IconBolt;
}

export const TriggerIcons: Readonly<Record<TriggerKind, Glyph>> = {
  gesture: IconHandStop,
  combo: IconHandStop,
  face: IconMoodSmile,
  head: IconMoodSmile,
  hotkey: IconKeyboard,
  audio: IconEar,
  timer: IconClock,
};
