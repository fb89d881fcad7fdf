// Every data error the decoder raises, with what it means. Inflate raises InflateError with the
// text "Inflate error, possibly a corrupted compressed stream. (Internal cause: MESSAGE)", MESSAGE
// being one of the texts below (the name in brackets is the routine that found the fault). A
// test checks that the decoder's sources raise no message missing here and that every one here is
// still raised; a new message of the decoder comes with its line in this table.
#pragma once

namespace binrepack {

struct InflateMessage {
  const char* text;     // as it appears after "Internal cause: "
  const char* meaning;  // what was wrong with the stream
};

inline constexpr InflateMessage kInflateMessages[] = {
    // The bit reader: the source ended before the stream did.
    {"no more compressed data in stream [InBitStream.ReadBit]",
     "the source ended where a block header (its final bit) or a one-bit field was due: the "
     "stream is cut short, or a non-final block is followed by nothing"},
    {"no more compressed data in stream [InBitStream.ReadBits]",
     "the source ended inside a block header field (block type, counts, code lengths)"},
    {"no more compressed data in stream [InBitStream.DiscardBits]",
     "the source ended inside a Huffman code or its extra bits"},
    {"no more compressed data in stream [InBitStream.ReadBuffer]",
     "the source ended inside the bytes of a stored block"},
    // The bit reader's own guards: faults of the decoder, never caused by a stream.
    {"count of bits must be between 1 and 32 inclusive [InBitStream.DiscardBits]",
     "the decoder asked to consume no bits or more than 32 (a fault of the decoder)"},
    {"count of bits must be between 1 and 32 inclusive [InBitStream.DiscardMoreBits]",
     "the decoder asked to consume no bits or more than 32 (a fault of the decoder)"},
    {"count of bits must be between 1 and 16 inclusive [InBitStream.ReadBits]",
     "the decoder asked for a field of no bits or more than 16 (a fault of the decoder)"},
    // Block headers.
    {"starting new block, but invalid block type [Inflate]",
     "a block header holds type 3, which the format reserves"},
    {"invalid stored block (length and NOT length do not match) [InflateStoredBlock]",
     "a stored block's length is not followed by its ones' complement"},
    {"count of literal codes in dynamic block is greater than 286 [InflateDynamicBlock]",
     "a dynamic block header announces 287 or 288 literal/length code lengths"},
    {"count of distance codes in dynamic block is greater than 30 [InflateDynamicBlock]",
     "a dynamic block header of plain deflate announces 31 or 32 distance code lengths (Deflate64 "
     "allows 32)"},
    {"code lengths of the code-length code over-subscribe the code space [InflateDynamicBlock]",
     "the code-length code's lengths describe more codes than its code space holds"},
    {"literal/length code lengths over-subscribe the code space [InflateDynamicBlock]",
     "the literal/length code's lengths describe more codes than its code space holds"},
    {"distance code lengths over-subscribe the code space [InflateDynamicBlock]",
     "the distance code's lengths describe more codes than its code space holds"},
    // The code lengths of a dynamic block.
    {"decoded a symbol not between 0 and 18 {ReadLitDistCodeLengths}",
     "the bits start no code of an incomplete code-length code"},
    {"decoded a code length out of range {ReadLitDistCodeLengths}",
     "a code-length table entry is malformed (a fault of the decoder's table builder)"},
    {"decoded a repeat of the previous code length at the first position {ReadLitDistCodeLengths}",
     "symbol 16 (repeat the previous length) comes first, with no length before it"},
    {"decoded a repeat of the previous code length that passes the count of lengths "
     "{ReadLitDistCodeLengths}",
     "a repeat (symbol 16, 17 or 18) runs past the count of lengths the header announced"},
    // The block's data.
    {"decoded an invalid length symbol: greater than 285 [DecodeData]",
     "the literal/length code gave symbol 286 or 287, or the bits start no code of an incomplete "
     "literal/length code"},
    {"decoded an invalid distance symbol: greater than 29 [DecodeData]",
     "in plain deflate the distance code gave symbol 30 or 31, or the bits start no code of an "
     "incomplete distance code"},
    {"decoded an invalid distance symbol: greater than 31 [DecodeData]",
     "in Deflate64 the bits start no code of an incomplete distance code"},
    {"decoded a distance that reaches before the start of the output [DecodeData]",
     "a match refers further back than the bytes decoded so far"},
};

}  // namespace binrepack
