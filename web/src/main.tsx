import "./styles/index.css";
import { startPage } from "./window/start";

startPage(window);
