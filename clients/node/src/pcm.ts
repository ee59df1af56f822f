// 16-bit little-endian PCM, as the recorder captures it for the voice
// training: its sound level, and a WAV file to hold it.

/** The level of digital silence, in dBFS: the floor of `levelOf`. */
export const silenceDb = -100;

/** The number of whole samples in `pcm`; a trailing odd byte is no sample. */
export const samplesIn = (pcm: Buffer): number => Math.floor(pcm.length / 2);

/**
 * The RMS level of `pcm`, in dBFS rounded to 0.1, from -100 (digital
 * silence, or no samples) to 0 (a full-scale square wave).
 */
export function levelOf(pcm: Buffer): number {
  const count = samplesIn(pcm);
  if (count === 0) return silenceDb;
  let sum = 0;
  for (let at = 0; at < count; at += 1) {
    const sample = pcm.readInt16LE(at * 2) / 32768;
    sum += sample * sample;
  }
  const rms = Math.sqrt(sum / count);
  if (rms === 0) return silenceDb;
  // + 0: a level that rounds to zero from below is 0, not -0.
  return Math.max(silenceDb, Math.round(200 * Math.log10(rms)) / 10) + 0;
}

/**
 * A WAV file of `pcm`: 16-bit samples at `rate` Hz, `channels` interleaved.
 * A trailing partial frame is left out.
 */
export function wavOf(pcm: Buffer, rate: number, channels = 1): Buffer {
  const frameBytes = 2 * channels;
  const data = pcm.subarray(0, pcm.length - (pcm.length % frameBytes));
  const header = Buffer.alloc(44);
  header.write('RIFF', 0, 'ascii');
  header.writeUInt32LE(36 + data.length, 4);
  header.write('WAVE', 8, 'ascii');
  header.write('fmt ', 12, 'ascii');
  header.writeUInt32LE(16, 16); // the size of the format chunk
  header.writeUInt16LE(1, 20); // integer PCM
  header.writeUInt16LE(channels, 22);
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate * frameBytes, 28); // bytes a second
  header.writeUInt16LE(frameBytes, 32); // bytes a frame
  header.writeUInt16LE(16, 34); // bits a sample
  header.write('data', 36, 'ascii');
  header.writeUInt32LE(data.length, 40);
  return Buffer.concat([header, data]);
}
