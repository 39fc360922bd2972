export { APP_COMMANDS, checkCommand, readCommandText, isAppCommand, commandDescription, type CommandEntry } from "./app-commands";
export { COMMAND_ARGS, BINDING_OBJECT, argumentProblems, type AppCommandName } from "./schemas";
export { ModuleCommands, type CommandOwner } from "./registry";
export { execute, type CommandResult, type WindowCommands, type BlockTarget } from "./execute";
export * from "./operations";
