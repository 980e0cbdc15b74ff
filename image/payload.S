/*
 * payload_stream and unpacked_size_word: the compressed kernel and its
 * size.  The build passes the stream's file and the kernel's size.  No
 * alignment: the stream follows the read-only data directly and the size
 * word follows the stream's last byte, wherever that falls.
 */
	.section .payload, "a", %progbits
	.balign	1
	.global	payload_stream
payload_stream:
	.incbin	PAYLOAD_STREAM_FILE
	.global	unpacked_size_word
unpacked_size_word:
	.byte	(UNPACKED_SIZE) & 0xff
	.byte	((UNPACKED_SIZE) >> 8) & 0xff
	.byte	((UNPACKED_SIZE) >> 16) & 0xff
	.byte	((UNPACKED_SIZE) >> 24) & 0xff
	.global	payload_end
payload_end:
