import "./sky.css";
export { Scene, Sky, Sun, Moon, Stars, Clouds, Rain, Snow, Fog, Hills, Ground, Tree, SkyScene, type SkySceneProps } from "./sky-scene";
export { skyPhaseAt, type SkyPhase } from "./geometry";
