/*
 * OMA download client (placeholder until written).
 */
