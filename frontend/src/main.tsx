import { render } from "preact";
import { App } from "./App";
import { start } from "./state/actions";
import "./styles.css";

const root = document.getElementById("root");
if (root) render(<App />, root);
void start();
