export {
  Command,
  Event,
  InputDevice,
  LanguageAvailability,
  ProtocolErrorCode,
  ReadLine,
  formatCommand,
  parseEvent,
  readEvent,
} from './protocol';
export { Alternative, TimedWord } from './result_details';
export { Segment, Transcript } from './transcript';
export { findOnPath, findProgram, installedLocations } from './program';
export { ClientErrorCode, DictationError, DictationErrorCode } from './errors';
export { DictationSession } from './session';
export {
  EndInfo,
  LevelInfo,
  ProtocolErrorInfo,
  ResultInfo,
  SessionEvent,
  SessionEvents,
  StartInfo,
} from './session_events';
export { StartOptions } from './start_options';
export { startDictation } from './launch';
export { AskOptions, available, devices } from './questions';
