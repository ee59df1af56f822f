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
export { Segment, Transcript } from './transcript';
export { findOnPath, findProgram, installedLocations } from './program';
export { ClientErrorCode, DictationError, DictationErrorCode } from './errors';
export {
  DictationSession,
  EndInfo,
  LevelInfo,
  ProtocolErrorInfo,
  ResultInfo,
  SessionEvent,
  SessionEvents,
  StartInfo,
  StartOptions,
  startDictation,
} from './session';
export { AskOptions, available, devices } from './questions';
