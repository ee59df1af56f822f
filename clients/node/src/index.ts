export { Command, Event, ProtocolErrorCode, formatCommand, parseEvent } from './protocol';
export { Segment, Transcript } from './transcript';
export { findOnPath, findProgram, installedLocations } from './program';
export {
  ClientErrorCode,
  DictationError,
  DictationErrorCode,
  DictationSession,
  EndInfo,
  ResultInfo,
  SessionEvent,
  SessionEvents,
  StartInfo,
  StartOptions,
  startDictation,
} from './session';
