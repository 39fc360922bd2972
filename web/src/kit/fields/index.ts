import "./fields.css";
export { FieldFrame, FieldHint, fieldIds, useFieldIds, type FrameProps } from "./frame";
export {
  TextField,
  NumberField,
  DateField,
  TimeField,
  TextAreaField,
  SelectField,
  Combobox,
  ScaleField,
  Checkbox,
  RadioGroup,
  Slider,
  Toggle,
  flattenOptions,
  comboboxText,
  toggledValues,
  sliderFill,
  type SelectOption,
  type SelectGroup,
} from "./fields";
export { Form, CellInput, AddRow, type CellInputProps, type Parsed } from "./cell-input";
