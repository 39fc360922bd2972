declare module "virtual:kit-classes" {
  const classes: readonly string[];
  export default classes;
}
