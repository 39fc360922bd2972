import type { Plugin } from "vite";
export function kitClassFiles(): string[];
export function kitClasses(): string[];
export function kitClassesPlugin(): Plugin;
