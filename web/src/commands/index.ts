export { APP_COMMANDS, checkCommand, readCommandText, isAppCommand, commandDescription, type CommandEntry } from "../sdk/app-commands";
export { COMMAND_ARGS, bindingObject, argumentProblems, type AppCommandName } from "../sdk/command-schemas";
export { ModuleCommands, type CommandOwner } from "../sdk/command-registry";
export { execute, type CommandResult, type WindowCommands, type BlockTarget } from "./execute";
export * from "./operations";
